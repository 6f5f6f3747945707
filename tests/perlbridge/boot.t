# The bridge boots in vantleperl: the statically linked marks, the bootstrap, the version.
use strict;
use warnings;
use Test::More;

is($Quillet::loaded, 'statically', '$Quillet::loaded before the module is loaded');
is($Quillet::foundation_loaded, 'statically', '$Quillet::foundation_loaded');
ok(defined &Quillet::bootstrap, 'Quillet::bootstrap is linked in');

require_ok('Quillet');
ok(tied(%Quillet::CONTROL), '%Quillet::CONTROL is tied after the boot');
is(ref tied(%Quillet::CONTROL), 'Quillet::Control', 'to Quillet::Control');

ok(eval { Quillet::bootstrap(); 1 }, 'a second boot in the same interpreter is harmless')
    or diag $@;
ok(tied(%Quillet::CONTROL), '%Quillet::CONTROL still tied');

done_testing;
