# Serves bench/perlweb-pages/Hello on 127.0.0.1 for the page benchmarks:
# vantleperl serve.pl [COMPILED-PAGES-LIBRARY] (the library of CompiledPage; without it only the
# Perl page is served). The framework prints the URL it serves.
use strict;
use warnings;
use DynaLoader ();
use FindBin;
use Vantle::Web;

$| = 1;
my ($library, @options) = @ARGV;
if ($library) {
    DynaLoader::dl_load_file($library, 0x01) or die "cannot load $library: " . DynaLoader::dl_error() . "\n";
}
exit(Vantle::run_application(dir => "$FindBin::Bin/Hello", port => 0,
    options => ['--no-host-lookup', @options]) ? 0 : 1);
