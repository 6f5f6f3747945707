package BrowserRun;

# The frame of a script that drives an application of tests/perlweb in headless Chromium
# (BrowserPipe) while vantleperl serves it (DemoServer): the arguments VANTLEPERL ARTEFACT_DIR,
# the browser (the script exits 77, skipped, when Chromium is not installed or cannot start
# here), the server, checks printed as "ok - ..." / "not ok - ...", and the end: no request
# failed, a screenshot of a tab left in the artefact directory, exit status 1 when a check
# failed.
#
#   my $run = BrowserRun->start('tasks-app', 'Tasks');
#   my $tab = $run->browser->new_tab;
#   $tab->navigate_by('the list', "location.href = '" . $run->url . "/Main'");
#   $run->check($ok, 'what must hold', describe($detail));
#   $run->finish($tab, 'tasks-in-browser.png');

use strict;
use warnings;
use File::Basename qw(basename dirname);
use File::Path qw(make_path);
use JSON::PP;
use BrowserPipe;
use DemoServer;

use Exporter 'import';
our @EXPORT_OK = qw(describe js_string);

# The application in tests/perlweb/$app_dir, its directory $name served by its serve.pl.
sub start {
    my ($class, $app_dir, $name) = @_;
    my ($vantleperl, $artefacts) = @ARGV;
    die 'usage: ' . basename($0) . " VANTLEPERL ARTEFACT_DIR\n" unless $artefacts;
    $ENV{VANTLE_PERL} = $vantleperl;
    binmode STDOUT, ':encoding(UTF-8)';
    my $browser = BrowserPipe->start or do { print BrowserPipe->why_not, ": skipped\n"; exit 77 };
    my $app = dirname(__FILE__) . "/../$app_dir";
    my $server = DemoServer->start("$app/serve.pl", "$app/$name");
    return bless { browser => $browser, server => $server, artefacts => $artefacts, failures => 0 }, $class;
}

sub browser { $_[0]{browser} }
sub server { $_[0]{server} }
sub url { $_[0]{server}->url }

sub check {
    my ($self, $ok, $what, $detail) = @_;
    print(($ok ? 'ok' : 'not ok'), " - $what\n");
    print "  $detail\n" if !$ok && defined $detail;
    $self->{failures}++ unless $ok;
}

# The last checks (no request failed; the tab's screenshot as $shot_name), then the exit.
sub finish {
    my ($self, $tab, $shot_name) = @_;
    my $errors = $self->{server}->errors;
    $self->check($errors !~ /request \S+ failed/, 'no request failed', $errors);
    make_path($self->{artefacts});
    my $shot = "$self->{artefacts}/$shot_name";
    $self->check($tab->screenshot($shot), "screenshot: $shot");
    my $failures = $self->{failures};
    print $failures ? "$failures check(s) failed\n" : "all checks passed\n";
    exit($failures ? 1 : 0);
}

sub describe { return JSON::PP->new->canonical->encode($_[0]) }
# A JavaScript string literal of the text.
sub js_string { return JSON::PP->new->ascii->allow_nonref->encode($_[0]) }

1;
