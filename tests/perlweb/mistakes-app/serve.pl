# Serves an application directory on 127.0.0.1 for the tests of an author's mistakes:
# vantleperl serve.pl DIR [PORT [CACHING]] (port 0: any free port; caching 1 or 0, default 0).
use strict;
use warnings;
use Vantle::Web;

$| = 1;
my ($dir, $port, $caching) = @ARGV;
exit(Vantle::run_application(dir => $dir, port => $port // 0, caching => $caching // 0,
                             options => ['--no-host-lookup']) ? 0 : 1);
