# Serves an application directory on 127.0.0.1 for the tests of what a Perl web author meets
# when something goes wrong: vantleperl serve.pl DIR [PORT] (0: any free port).
use strict;
use warnings;
use Vantle::Web;

$| = 1;
my ($dir, $port) = @ARGV;
exit(Vantle::run_application(dir => $dir, port => $port // 0, options => ['--no-host-lookup']) ? 0 : 1);
