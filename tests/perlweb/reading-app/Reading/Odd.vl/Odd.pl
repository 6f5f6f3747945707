# Values a page should not show as they are, chosen by the request's "kind": Perl values that
# have no text (a glob, code, a scalar reference, an object), the application object, a lone
# surrogate; and lists that are not arrays for a repetition ("rows": a hash, a string).
package Reading::Odd;
use strict;
use warnings;

our @IVARS = qw(row);

sub kind {
    my $value = $Vantle::VLApp->context->request->formValueForKey_('kind');
    return $value ? "$value" : '';
}

our %THINGS = (
    glob      => sub { *STDOUT },
    globref   => sub { \*STDOUT },
    code      => sub { sub { 1 } },
    scalar    => sub { \"text" },
    app       => sub { $Vantle::VLApp },
    object    => sub { bless {}, 'Reading::Thing' },
    surrogate => sub { "a\x{D800}b" },
    plain     => sub { "caf\x{e9} \x{2713}" },
);
our %ROWS = (hash => sub { { a => 1 } }, string => sub { 'abc' }, array => sub { [ 'x', 'y' ] });

sub listing { return $ROWS{ $_[0]->kind } ? 1 : 0 }
sub thing { my $make = $THINGS{ $_[0]->kind }; return $make ? $make->() : '' }
sub rows { return $ROWS{ $_[0]->kind }->() }

'Reading::Odd';
