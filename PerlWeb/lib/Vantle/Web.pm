package Vantle;

# The web part of the runtime's Perl library: serving an application directory whose
# application script and page packages are Perl.
#
#   use Vantle::Web;
#   Vantle::run_application(dir => 'Guestbook', port => 8080);
#
# run_application hands the framework its arguments (program name, --dir, --port, then any
# further framework options given as options => [...]), makes the application object
# (QFVantleApplication, which becomes $Vantle::VLApp) and runs the request loop on 127.0.0.1
# until the process is stopped. It answers false when the server cannot listen.

use strict;
use warnings;

use Vantle ();

BEGIN {
    # The runtime's native part, once per interpreter.
    Vantle::bootstrap() if defined &Vantle::bootstrap && !defined &Vantle::kludge_argv;
}

sub run_application {
    my %options = @_;
    my $dir = $options{dir};
    die "Vantle::run_application: no application directory\n" unless defined $dir && length $dir;
    die "Vantle::run_application: $dir is not a directory\n" unless -d $dir;
    my @arguments = ($0, '--dir', $dir);
    push @arguments, '--port', $options{port} if defined $options{port};
    push @arguments, @{ $options{options} } if $options{options};
    Vantle::kludge_argv(@arguments);
    # Each request drains its own pool; this one holds what the start-up makes.
    my $pool = NSAutoreleasePool->new;
    my $app = QFVantleApplication->alloc->init;
    die "Vantle::run_application: the application could not be made\n" unless $app;
    return $app->run ? 1 : 0;
}

1;
