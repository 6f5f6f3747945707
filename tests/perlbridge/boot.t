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

# Handle 0 of the dynamic loader stands for the program and what it has loaded globally.
require DynaLoader;
ok(DynaLoader::dl_find_symbol(0, 'boot_Quillet'), 'dl_find_symbol(0) finds the bridge\'s boot routine');
is(DynaLoader::dl_find_symbol(0, 'no_such_symbol_anywhere'), undef, 'an unknown name answers undef');
like(DynaLoader::dl_error(), qr/undefined symbol: no_such_symbol_anywhere/, 'and leaves the linker\'s message');

done_testing;
