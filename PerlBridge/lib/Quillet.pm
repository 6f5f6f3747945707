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

# Threads: the bridge's objects live in the thread that loaded it. A thread's interpreter (a
# clone of this one) gets no object handles or typed pointers (they arrive undefined), and
# every function of the bridge dies there. CLONE runs in the new interpreter, before the
# thread's code, and must not die itself.
sub Quillet::Object::CLONE_SKIP { 1 }
sub Quillet::Ptr::CLONE_SKIP { 1 }

my $other_thread = "Quillet: objects are used only in the thread that loaded Quillet\n";

sub CLONE {
    no strict 'refs';
    no warnings 'redefine';
    for my $package (qw(Quillet Quillet::Object Quillet::Super Quillet::Ptr Quillet::LinkVar Quillet::IVar
                        Quillet::Control Quillet::TypedStream Vantle)) {
        my $stash = \%{"${package}::"};
        for my $name (keys %$stash) {
            next if $name =~ /\A(?:CLONE|CLONE_SKIP|DESTROY)\z/ || !defined &{"${package}::$name"};
            *{"${package}::$name"} = sub { die $other_thread };
        }
    }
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

=head1 PERL CODE RUN FROM OBJECT CODE

Object code runs Perl code through C<QFQuilletInterp> (its evaluations and calls of code
values) and through the bridge's conversions (tie methods, overloads, warning handlers). Each
such run has a Perl stack of its own, as a sort block or a tie method has: loop control inside
it cannot leave it, so C<last> or C<next LABEL> there dies "Can't "last" outside a loop block"
instead of reaching a loop of the code that sent the message.

These runs nest (Perl code sends a message whose method evaluates Perl code again), at most
100 levels deep on one thread. A deeper one runs nothing: the evaluation fails with "Perl code
nested through object code more than 100 levels", raised to the sender at every level, so
that the outermost Perl code dies with it.

=head1 EXIT

C<exit> in the interpreter that runs the program (the script of C<vantleperl>) ends the
program as Perl's C<exit> does, from wherever it is called: END blocks run and buffered
output is written.

An interpreter that C<QFQuilletInterp> creates runs no program, and an C<exit> there would end
the process behind the program's back. It fails the evaluation instead: C<eval:errorCode:>
and the other forms with an error code answer the code 1 and the message "exit N: this
interpreter runs no program that an exit could end", and C<mortalEval:> and
C<mortalEvalFile:> raise that message to their sender (a Perl die there). The program goes on.
An exit while a new interpreter loads its library (C<require Vantle;>) fails its creation.

=head1 THREADS

The bridge's objects live in the thread that loaded Quillet. A thread created with
C<threads> gets no object handles or typed pointers (they are undefined in the thread), and
every function of the bridge, message sends included, dies there with "Quillet: objects are
used only in the thread that loaded Quillet". The thread itself runs, and the program ends
cleanly.

=cut
