package Quillet;

# The Perl object bridge: object handles, message sends, %Quillet::CONTROL.
# The native part is linked into vantleperl, which marks it with $Quillet::loaded.

use strict;
use warnings;

our $VERSION = '3.1';
our ($loaded, $foundation_loaded);

if (defined $loaded && $loaded eq 'statically') {
    Quillet::bootstrap();
} else {
    die "Quillet: the bridge's native part is linked into vantleperl; run this script with vantleperl\n";
}

1;

__END__

=head1 NAME

Quillet - the Perl object bridge: object handles and message sends

=head1 SENDING MESSAGES

    my $s = NSString->stringWithCString_length_($text, 5);
    my $n = $s->length;

A method name's underscores stand for the selector's colons; the arguments convert to the C
types that the method's encoding names.

=head2 Arguments that run Perl code

An argument may run Perl code when it is read: a tied variable's C<FETCH>, an overloaded
object's conversion. All arguments are converted before the method is called, and what is
handed to the method is kept for the whole call: the receiver and the objects stay alive even
when that code releases them, and a text stays as it was read even when that code changes or
frees the variable (the method then writes into a copy, and what it wrote is stored back into
the variable after the call).

=head2 C strings that a method writes into

A C<char *> argument is lent the variable's own buffer, so that what the method writes there
shows in the variable (C<getCString:>). A constant or read-only value is lent a copy instead,
and a variable that shares its text with another value (a literal it was assigned from) gets
a buffer of its own first. As in C, the buffer must be large enough: a method that writes past
the end of a too-short buffer corrupts memory, and that is the caller's mistake. Make room
first:

    my $buffer = "\0" x 100;
    $string->getCString_maxLength_($buffer, 100);
    $buffer =~ s/\0.*//s;

Lengths and counts are unsigned: the platform's methods that take one refuse a negative
value (C<stringWithCString:length:>, C<getCString:maxLength:>, C<dataWithBytes:length:> ...)
with an C<NSInvalidArgumentException>.

=head2 Methods with a variable argument list

A send passes a fixed list of arguments, so methods declared with a variable argument list
(C<stringWithFormat:>, C<initWithFormat:>, C<appendFormat:>, C<stringByAppendingFormat:>,
C<raise:format:>) are refused with a die that names the method. Format in Perl and send the
result to a method that takes it whole:

    my $s = NSString->stringWithCString_(sprintf '%d items', $count);

=head2 Conversions of nested data

Perl arrays and hashes convert to collections and back down to 512 levels of nesting; deeper
data is refused as nested too deeply, and data that contains itself as recursive. The number
-0.0 keeps its sign both ways.

=cut
