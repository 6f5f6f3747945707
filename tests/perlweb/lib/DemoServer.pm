package DemoServer;

# Starts vantleperl serving an application script on a free port of 127.0.0.1 and answers
# the URL the framework printed; the server is stopped when the object goes away.
#
#   my $server = DemoServer->start("$ENV{VANTLE_SOURCE_DIR}/examples/vantle-demo/serve.pl");
#   my $url = $server->url;    # http://127.0.0.1:PORT/Guestbook
#   my ($status, $html) = $server->get("$url/Main");
#   ($status, $html) = $server->act(link_of($html, 'Sign'));    # an action, its redirect followed
#
# The start, readiness and stop are those of the C++ tests' tests/lib/ServerProcess.h: standard
# output and error go to files in a directory of the server's own (removed with the object);
# it is ready once its output holds a whole line with "serving http://127.0.0.1:PORT/NAME",
# and has not started when it ends first or prints no such line within $SECONDS (it is then
# killed), which dies saying which, with its log. A stop sends SIGTERM, waits $SECONDS at most,
# then kills; the child is always reaped, and killed should the test end first. Only the
# process that started it stops it.

use strict;
use warnings;
use File::Temp ();
use HTTP::Tiny;
use POSIX qw(WNOHANG);
use Time::HiRes qw(sleep time);

our $SECONDS = 20;    # to print the URL, and to end once asked to stop
my $POLL = 0.01;      # between two looks at a child that is starting or ending

sub start {
    my ($class, $script, @arguments) = @_;
    my $perl = $ENV{VANTLE_PERL} // $^X;
    my $dir = File::Temp->newdir('server-XXXXXX', TMPDIR => 1);
    my ($out, $err) = ("$dir/out", "$dir/log");
    my $parent = $$;
    my $pid = fork // die "DemoServer: fork: $!\n";
    if (!$pid) {
        # Nothing of the test runs on in the child, whatever fails here.
        eval {
            _die_with_parent($parent);
            open STDOUT, '>', $out or POSIX::_exit(126);
            open STDERR, '>', $err or POSIX::_exit(126);
            exec { $perl } $perl, $script, @arguments ? @arguments : (0);
        };
        POSIX::_exit(127);
    }
    my $self = bless { pid => $pid, owner => $$, dir => $dir, out => $out, err => $err }, $class;
    my $deadline = time + $SECONDS;
    while (1) {
        my $ended = $self->_reaped(WNOHANG);    # before the output is read: all it printed is there
        if ($self->output =~ m{serving (http://127\.0\.0\.1:([0-9]+)/\S+)\n}) {
            $self->{url} = $1;
            return $self;
        }
        last if $ended;
        if (time >= $deadline) {
            $self->{timed_out} = 1;
            kill 'KILL', $pid;
            $self->_reaped(0);
            last;
        }
        sleep $POLL;
    }
    die "DemoServer: " . $self->failure;
}

# The child is killed when the test process ends (prctl PR_SET_PDEATHSIG), and ends at once
# when the test ended before that was set.
require 'syscall.ph';
sub _die_with_parent {
    my ($parent) = @_;
    syscall(&SYS_prctl, 1, 9);    # PR_SET_PDEATHSIG, SIGKILL
    POSIX::_exit(125) if getppid != $parent;
}

# Why the server did not start, then its log.
sub failure {
    my $self = shift;
    my $status = $self->{status};
    my $why = $self->{timed_out}     ? "printed no URL within $SECONDS s"
            : !defined $status       ? 'could not be started'
            : POSIX::WIFEXITED($status)   ? 'exited with status ' . POSIX::WEXITSTATUS($status)
            : POSIX::WIFSIGNALED($status) ? 'was killed by signal ' . POSIX::WTERMSIG($status)
            :                          'ended';
    return "the server $why; its log:\n" . $self->errors;
}

sub url { $_[0]{url} }
sub pid { $_[0]{pid} }

# (status, content) of a GET of a URL or of a path on the server's host; redirects are not
# followed.
sub get {
    my ($self, $path) = @_;
    my $r = $self->_http->get($path =~ /^http/ ? $path : $self->_host . $path);
    return ($r->{status}, $r->{content} // '');
}

# (status, content) of posting the form { name => value } to a path on the server's host.
sub post_form {
    my ($self, $path, $form) = @_;
    my $r = $self->_http->post_form($self->_host . $path, $form);
    return ($r->{status}, $r->{content} // '');
}

# An action (a link's URL, or a form's with the form { name => value } posted to it) answers
# 303 to the page it shows: (status, content, address) of that page, asked for as a browser
# asks. An answer other than 303 comes back as it is, with no address.
sub act {
    my ($self, $path, $form) = @_;
    my $url = $path =~ /^http/ ? $path : $self->_host . $path;
    my $r = $form ? $self->_http->post_form($url, $form) : $self->_http->get($url);
    return ($r->{status}, $r->{content} // '', undef) unless $r->{status} == 303;
    my $location = $r->{headers}{location};
    my ($status, $content) = $self->get($location);
    return ($status, $content, $location);
}

sub _host { my $self = shift; return ($self->{url} =~ m{^(http://[^/]+)})[0] }
sub _http { my $self = shift; return $self->{http} //= HTTP::Tiny->new(timeout => 20, max_redirect => 0) }

# What the server wrote to standard error while code ran, and the code's answers.
sub logged_by {
    my ($self, $code) = @_;
    my $before = length $self->errors;
    my @answer = $code->();
    return (substr($self->errors, $before), @answer);
}

sub output { my $self = shift; return _slurp($self->{out}) }
sub errors { my $self = shift; return _slurp($self->{err}) }

sub _slurp {
    my ($path) = @_;
    open my $fh, '<', $path or return '';
    local $/;
    return <$fh> // '';
}

# Sends the signal and waits for the server to end, at most $seconds: its wait status ($?), or
# undef when it did not end by then (it is then stopped as usual).
sub signal_and_wait {
    my ($self, $signal, $seconds) = @_;
    kill $signal, $self->{pid} if $self->{pid} && $$ == $self->{owner};
    return $self->wait_for_end($seconds);
}

# Waits for the server to end by itself, at most $seconds: as signal_and_wait.
sub wait_for_end {
    my ($self, $seconds) = @_;
    return $self->{status} unless $self->{pid} && $$ == $self->{owner};
    my $deadline = time + $seconds;
    until ($self->_reaped(WNOHANG)) {
        return undef if time >= $deadline;
        sleep $POLL;
    }
    return $self->{status};
}

# True once the child ended and was reaped ($self->{status} then holds its wait status).
sub _reaped {
    my ($self, $flags) = @_;
    my $pid = $self->{pid} or return 1;
    my $r;
    do { $r = waitpid $pid, $flags } while $r < 0 && $!{EINTR};
    return 0 if $r == 0;
    $self->{status} = $? if $r == $pid;
    delete $self->{pid};
    return 1;
}

# SIGTERM, then the end awaited $SECONDS at most, then SIGKILL: the wait status ($?).
sub stop {
    my $self = shift;
    if ($self->{pid} && $$ == $self->{owner} && !defined $self->signal_and_wait('TERM', $SECONDS)) {
        kill 'KILL', $self->{pid};
        $self->_reaped(0);
    }
    return $self->{status};
}

# Stopping sets $?: kept out of the exit status of a script whose server goes away at its end.
sub DESTROY { local $?; $_[0]->stop if $$ == $_[0]{owner} }

1;
