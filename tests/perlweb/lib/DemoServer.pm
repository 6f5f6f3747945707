package DemoServer;

# Starts vantleperl serving an application script on a free port of 127.0.0.1 and answers
# the URL the framework printed; the server is stopped when the object goes away.
#
#   my $server = DemoServer->start("$ENV{VANTLE_SOURCE_DIR}/examples/vantle-demo/serve.pl");
#   my $url = $server->url;    # http://127.0.0.1:PORT/Guestbook
#   my ($status, $html) = $server->get("$url/Main");
#   ($status, $html) = $server->act(link_of($html, 'Sign'));    # an action, its redirect followed

use strict;
use warnings;
use File::Temp qw(tempfile);
use HTTP::Tiny;
use POSIX qw(WNOHANG);
use Time::HiRes qw(sleep);

sub start {
    my ($class, $script, @arguments) = @_;
    my $perl = $ENV{VANTLE_PERL} // $^X;
    my (undef, $out) = tempfile(UNLINK => 1);
    my (undef, $err) = tempfile(UNLINK => 1);
    my $pid = fork // die "DemoServer: fork: $!\n";
    if (!$pid) {
        open STDOUT, '>', $out or die;
        open STDERR, '>', $err or die;
        exec $perl, $script, @arguments ? @arguments : (0);
        die "DemoServer: exec $perl: $!\n";
    }
    my $self = bless { pid => $pid, out => $out, err => $err }, $class;
    for (1 .. 200) {
        my $text = $self->output;
        if ($text =~ m{serving (http://127\.0\.0\.1:\d+/\w+)}) {
            $self->{url} = $1;
            return $self;
        }
        last if waitpid($pid, 1) == $pid;
        sleep 0.05;
    }
    my $log = $self->errors;
    $self->stop;
    die "DemoServer: the server printed no URL\n$log";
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
    kill $signal, $self->{pid} if $self->{pid};
    return $self->wait_for_end($seconds);
}

# Waits for the server to end by itself, at most $seconds: as signal_and_wait.
sub wait_for_end {
    my ($self, $seconds) = @_;
    my $pid = $self->{pid} or return undef;
    for (1 .. 20 * $seconds) {
        if (waitpid($pid, WNOHANG) == $pid) {
            delete $self->{pid};
            return $?;
        }
        sleep 0.05;
    }
    return undef;
}

sub stop {
    my $self = shift;
    my $pid = delete $self->{pid} or return;
    kill 'TERM', $pid;
    waitpid $pid, 0;
    return $?;
}

# Stopping sets $?: kept out of the exit status of a script whose server goes away at its end.
sub DESTROY { local $?; $_[0]->stop }

1;
