#!/usr/bin/perl
# The task list (tests/perlweb/tasks-app) in headless Chromium, driven as a user drives it:
# add a task with the form, Reload, mark it done with its link, Back, Back again. Reload and
# Back must show pages without running an action again: the task is there once, and every
# page is the list, never an expired or failed one. A screenshot of the last page is left in
# the artefact directory.
#
#   tasks-in-browser.pl VANTLEPERL ARTEFACT_DIR
#
# The browser is driven through its DevTools protocol over a pipe (--remote-debugging-pipe:
# JSON messages ending in a NUL byte, commands on its descriptor 3, answers on 4). Exits 77
# (skipped) when Chromium is not installed or cannot start here.
use strict;
use warnings;
use utf8;
use FindBin;
use lib "$FindBin::Bin/../lib";
use File::Path qw(make_path);
use File::Temp qw(tempdir);
use IO::Select;
use JSON::PP;
use MIME::Base64 qw(decode_base64);
use POSIX qw(dup2 _exit);
use DemoServer;

my ($vantleperl, $artefacts) = @ARGV;
die "usage: $0 VANTLEPERL ARTEFACT_DIR\n" unless $artefacts;
$ENV{VANTLE_PERL} = $vantleperl;
binmode STDOUT, ':encoding(UTF-8)';

my ($browser) = grep { -x } map {"$_/chromium"} split /:/, $ENV{PATH};
($browser) = grep { -x } map {"$_/chromium-browser"} split /:/, $ENV{PATH} unless $browser;
skip('chromium is not installed') unless $browser;

my $app = "$FindBin::Bin/../tasks-app";
my $server = DemoServer->start("$app/serve.pl", "$app/Tasks");
my $url = $server->url;

# ---- the browser and its protocol

my $profile = tempdir(CLEANUP => 1);
pipe(my $commands_in, my $commands) or die "pipe: $!";
pipe(my $answers, my $answers_out) or die "pipe: $!";
my $pid = fork // die "fork: $!";
if (!$pid) {
    dup2(fileno $commands_in, 3) or _exit(127);
    dup2(fileno $answers_out, 4) or _exit(127);
    open STDOUT, '>', '/dev/null';
    open STDERR, '>', "$profile.log";
    # Back asks the server again: the page is not kept in the browser's back-forward cache.
    { exec $browser, '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
        '--disable-features=BackForwardCache', '--remote-debugging-pipe', "--user-data-dir=$profile",
        '--window-size=800,600', 'about:blank' }
    _exit(127);
}
close $commands_in;
close $answers_out;
$commands->autoflush(1);
END { if ($pid) { local $?; kill 'TERM', $pid; waitpid $pid, 0 } }

my $json = JSON::PP->new->utf8->canonical;
my ($next_id, $buffer, @events) = (0, '');
my $session;

# The next message from the browser, or undef after $seconds.
sub receive {
    my ($seconds) = @_;
    my $select = IO::Select->new($answers);
    while ((my $end = index $buffer, "\0") < 0) {
        return undef unless $select->can_read($seconds);
        sysread($answers, $buffer, 65536, length $buffer) or return undef;
    }
    my $end = index $buffer, "\0";
    my $message = substr $buffer, 0, $end;
    substr($buffer, 0, $end + 1) = '';
    return $json->decode($message);
}

# Sends a command (to the page's session once attached) and answers its result; events that
# arrive meanwhile are kept.
sub command {
    my ($method, %params) = @_;
    my $id = ++$next_id;
    print {$commands} $json->encode({ id => $id, method => $method, params => \%params,
                                      $session ? (sessionId => $session) : () }), "\0";
    while (my $message = receive(60)) {
        if (($message->{id} // 0) == $id) {
            die "$method: $message->{error}{message}\n" if $message->{error};
            return $message->{result};
        }
        push @events, $message if $message->{method};
    }
    return undef;
}

# Waits for the page's next load (after a navigation it started).
sub loaded {
    my ($what) = @_;
    while (1) {
        while (my $event = shift @events) { return 1 if $event->{method} eq 'Page.loadEventFired' }
        my $message = receive(60) or die "$what: the page never finished loading\n";
        push @events, $message if $message->{method};
    }
}

# Runs JavaScript in the page and answers its value.
sub page_value {
    my ($expression) = @_;
    my $result = command('Runtime.evaluate', expression => $expression, returnByValue => JSON::PP::true);
    die "$expression: $result->{exceptionDetails}{text}\n" if $result->{exceptionDetails};
    return $result->{result}{value};
}

# Does something that makes the page navigate, and waits for the new page. The expression runs
# from a timer, after the evaluation has answered: run in the evaluation itself, a navigation that
# finishes first (a slow, loaded machine) makes the browser answer "Inspected target navigated or
# closed" instead of a result.
sub navigate_by {
    my ($what, $expression) = @_;
    @events = ();
    page_value("setTimeout(() => { $expression }, 0); 0");
    loaded($what);
}

# What the page shows: its address, title, heading and the rows of the list.
sub shown {
    return page_value(<<'JS');
({ address: location.pathname, title: document.title,
   heading: (document.querySelector('h1') || {}).textContent || '',
   rows: Array.from(document.querySelectorAll('#tasks li')).map(li => ({
       title: li.querySelector('.title').textContent, done: !!li.querySelector('.done') })) })
JS
}

sub skip { print "$_[0]: skipped\n"; exit 77 }

my $version = command('Browser.getVersion')
    or skip('chromium does not answer on its protocol pipe here: ' . do { local @ARGV = ("$profile.log"); join '', <> });
my $target = command('Target.createTarget', url => 'about:blank')->{targetId};
$session = command('Target.attachToTarget', targetId => $target, flatten => JSON::PP::true)->{sessionId};
command('Page.enable');

# ---- the user's steps

my $failures = 0;
sub check {
    my ($ok, $what, $detail) = @_;
    print(($ok ? 'ok' : 'not ok'), " - $what\n");
    print "  $detail\n" if !$ok && defined $detail;
    $failures++ unless $ok;
}
sub rows_titled { my ($page, $title) = @_; return grep { $_->{title} eq $title } @{ $page->{rows} } }
sub describe { return JSON::PP->new->canonical->encode($_[0]) }
# A JavaScript string literal of the text.
sub js_string { return JSON::PP->new->ascii->allow_nonref->encode($_[0]) }

my $title = 'café ✓ <b>bold?</b>';
navigate_by('the list', "location.href = '$url/Main'");
my $page = shown();
check($page->{title} eq 'Tasks', 'the list', describe($page));

navigate_by('adding', <<"JS");
document.getElementById('title').value = @{[ js_string($title) ]};
document.getElementById('add-button').click();
JS
my $added = shown();
check(scalar(rows_titled($added, $title)) == 1, 'the form added the task, its text as typed', describe($added));
check($added->{address} =~ m{^/Tasks/Main/[0-9a-f]{32}/\d+$}, 'the address is the page\'s own, not the action\'s',
      $added->{address});

@events = ();
command('Page.reload');
loaded('reload');
my $reloaded = shown();
check($reloaded->{address} eq $added->{address}, 'Reload asked for the same address', $reloaded->{address});
check(scalar(rows_titled($reloaded, $title)) == 1, 'Reload added nothing', describe($reloaded));

navigate_by('marking done', <<"JS");
Array.from(document.querySelectorAll('#tasks li'))
    .find(li => li.querySelector('.title').textContent === @{[ js_string($title) ]})
    .querySelector('a.mark').click();
JS
my $marked = shown();
my ($row) = rows_titled($marked, $title);
check($row && $row->{done}, 'the link marked the task done', describe($marked));

navigate_by('back', 'history.back()');
my $back = shown();
check($back->{address} eq $added->{address}, 'Back went to the page before', $back->{address});
check($back->{title} eq 'Tasks' && scalar(rows_titled($back, $title)) == 1, 'Back shows the list, the task there once',
      describe($back));

navigate_by('back again', 'history.back()');
my $first = shown();
check($first->{title} eq 'Tasks' && scalar(rows_titled($first, $title)) == 1, 'Back again: the list, nothing added',
      describe($first));
check($server->errors !~ /request \S+ failed/, 'no request failed', $server->errors);

make_path($artefacts);
my $shot = "$artefacts/tasks-in-browser.png";
my $png = decode_base64(command('Page.captureScreenshot', format => 'png')->{data} // '');
open my $fh, '>:raw', $shot or die "$shot: $!";
print {$fh} $png;
close $fh;
check(substr($png, 0, 8) eq "\x89PNG\r\n\x1a\n", "screenshot: $shot");

print $failures ? "$failures check(s) failed\n" : "all checks passed\n";
exit($failures ? 1 : 0);
