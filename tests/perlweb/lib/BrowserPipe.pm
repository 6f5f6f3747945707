package BrowserPipe;

# Headless Chromium driven through its DevTools protocol over a pipe (--remote-debugging-pipe:
# JSON messages ending in a NUL byte, commands on its descriptor 3, answers on 4), with any
# number of tabs, each its own page.
#
#   my $browser = BrowserPipe->start or skip(BrowserPipe->why_not);
#   my $tab = $browser->new_tab;
#   $tab->navigate_by('the list', "location.href = '$url/Main'");
#   my $title = $tab->page_value('document.title');
#
# The browser is stopped when the object goes away.

use strict;
use warnings;
use File::Temp qw(tempdir);
use IO::Select;
use JSON::PP;
use MIME::Base64 qw(decode_base64);
use Fcntl qw(F_SETFD);
use POSIX qw(dup2 _exit);

my $why_not = '';
sub why_not { return $why_not }

# Starts the browser; undef (with why_not set) when it is not installed or does not answer.
sub start {
    my ($class) = @_;
    my ($binary) = grep { -x } map { ("$_/chromium", "$_/chromium-browser") } split /:/, $ENV{PATH};
    if (!$binary) {
        $why_not = 'chromium is not installed';
        return undef;
    }
    my $profile = tempdir(CLEANUP => 1);
    pipe(my $commands_in, my $commands) or die "pipe: $!";
    pipe(my $answers, my $answers_out) or die "pipe: $!";
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        # The pipe's ends may lie on 3 or 4 already: moved out of the way first, then onto 3
        # and 4 without close-on-exec.
        my ($in, $out) = (POSIX::dup(fileno $commands_in), POSIX::dup(fileno $answers_out));
        dup2($in, 3) == 3 or _exit(127);
        dup2($out, 4) == 4 or _exit(127);
        open(my $fd3, '<&=', 3) && open(my $fd4, '>&=', 4) or _exit(127);
        fcntl($fd3, F_SETFD, 0) && fcntl($fd4, F_SETFD, 0) or _exit(127);
        open STDOUT, '>', '/dev/null';
        open STDERR, '>', "$profile.log";
        # Back asks the server again: the page is not kept in the browser's back-forward cache.
        { exec $binary, '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
            '--disable-dev-shm-usage', '--disable-features=BackForwardCache', '--remote-debugging-pipe',
            "--user-data-dir=$profile", '--window-size=800,600', 'about:blank' }
        _exit(127);
    }
    close $commands_in;
    close $answers_out;
    $commands->autoflush(1);
    my $self = bless { pid => $pid, commands => $commands, answers => $answers, buffer => '', next_id => 0,
                       events => [], profile => $profile, json => JSON::PP->new->utf8->canonical }, $class;
    if (!$self->command(undef, 'Browser.getVersion')) {
        $why_not = 'chromium does not answer on its protocol pipe here: '
            . do { local @ARGV = ("$profile.log"); join '', <> };
        return undef;
    }
    return $self;
}

# A new tab showing about:blank, ready for commands.
sub new_tab {
    my ($self) = @_;
    my $target = $self->command(undef, 'Target.createTarget', url => 'about:blank')->{targetId};
    my $session = $self->command(undef, 'Target.attachToTarget', targetId => $target, flatten => JSON::PP::true)->{sessionId};
    my $tab = bless { browser => $self, session => $session }, 'BrowserPipe::Tab';
    $tab->command('Page.enable');
    return $tab;
}

# The next message from the browser, or undef after $seconds.
sub receive {
    my ($self, $seconds) = @_;
    my $select = IO::Select->new($self->{answers});
    while (index($self->{buffer}, "\0") < 0) {
        return undef unless $select->can_read($seconds);
        sysread($self->{answers}, $self->{buffer}, 65536, length $self->{buffer}) or return undef;
    }
    my $end = index $self->{buffer}, "\0";
    my $message = substr $self->{buffer}, 0, $end;
    substr($self->{buffer}, 0, $end + 1) = '';
    return $self->{json}->decode($message);
}

# Sends a command (to a tab's session, or to the browser when $session is undef) and answers
# its result; events that arrive meanwhile are kept.
sub command {
    my ($self, $session, $method, %params) = @_;
    my $id = ++$self->{next_id};
    print { $self->{commands} } $self->{json}->encode({ id => $id, method => $method, params => \%params,
                                                        $session ? (sessionId => $session) : () }), "\0";
    while (my $message = $self->receive(60)) {
        if (($message->{id} // 0) == $id) {
            die "$method: $message->{error}{message}\n" if $message->{error};
            return $message->{result};
        }
        push @{ $self->{events} }, $message if $message->{method};
    }
    return undef;
}

# Waits for an event of a session (removing it); dies after a minute without one.
sub wait_event {
    my ($self, $session, $name, $what) = @_;
    while (1) {
        my $events = $self->{events};
        for my $i (0 .. $#$events) {
            my $event = $events->[$i];
            next unless $event->{method} eq $name && ($event->{sessionId} // '') eq $session;
            splice @$events, $i, 1;
            return $event;
        }
        my $message = $self->receive(60) or die "$what: no $name within a minute\n";
        push @$events, $message if $message->{method};
    }
}

sub DESTROY {
    my ($self) = @_;
    local $?;
    if (my $pid = delete $self->{pid}) {
        kill 'TERM', $pid;
        waitpid $pid, 0;
    }
}

package BrowserPipe::Tab;

sub command { my ($self, @command) = @_; return $self->{browser}->command($self->{session}, @command) }

# Runs JavaScript in the page and answers its value.
sub page_value {
    my ($self, $expression) = @_;
    my $result = $self->command('Runtime.evaluate', expression => $expression, returnByValue => JSON::PP::true);
    die "$expression: $result->{exceptionDetails}{text}\n" if $result->{exceptionDetails};
    return $result->{result}{value};
}

# Does something that makes the page navigate, and waits for the new page to load. The
# expression runs from a timer, after the evaluation has answered: run in the evaluation
# itself, a navigation that finishes first (a slow, loaded machine) makes the browser answer
# "Inspected target navigated or closed" instead of a result.
sub navigate_by {
    my ($self, $what, $expression) = @_;
    my $browser = $self->{browser};
    @{ $browser->{events} } = grep { ($_->{sessionId} // '') ne $self->{session} } @{ $browser->{events} };
    $self->page_value("setTimeout(() => { $expression }, 0); 0");
    $browser->wait_event($self->{session}, 'Page.loadEventFired', $what);
}

# Writes a PNG of the page to $path; answers whether it is one.
sub screenshot {
    my ($self, $path) = @_;
    my $png = MIME::Base64::decode_base64($self->command('Page.captureScreenshot', format => 'png')->{data} // '');
    open my $fh, '>:raw', $path or die "$path: $!";
    print {$fh} $png;
    close $fh;
    return substr($png, 0, 8) eq "\x89PNG\r\n\x1a\n";
}

1;
