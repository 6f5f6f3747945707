# Serves the Guestbook application on 127.0.0.1: vantleperl serve.pl [PORT] (0: any free port).
# The framework prints the URL it serves.
use strict;
use warnings;

use FindBin;
use Vantle::Web;

$| = 1;
exit(Vantle::run_application(dir => "$FindBin::Bin/Guestbook", port => $ARGV[0] // 8080) ? 0 : 1);
