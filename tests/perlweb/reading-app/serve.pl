# Serves the reading list on 127.0.0.1 for the tests: vantleperl serve.pl DIR [OPTION VALUE]...
# (run_application's options, e.g. caching 1). Any free port; the framework prints the URL.
use strict;
use warnings;
use Vantle::Web;

$| = 1;
my ($dir, %options) = @ARGV;
exit(Vantle::run_application(dir => $dir, port => 0, no_host_lookup => 1, %options) ? 0 : 1);
