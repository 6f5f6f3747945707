#!/usr/bin/perl
# Soak of a Perl application as its visitors use it: vantleperl serves the task list of
# tests/perlweb/tasks-app on 127.0.0.1 and one keep-alive client plays visitors, each of whom
# opens the list (a new session), names themselves (an action), opens a task's details (an
# action making a page) and goes back (another), opens a failing page and a failing action (500
# each) and sends HEAD to an action URL (which runs nothing): 10 requests a visitor, every
# action followed by the GET of the page it redirects to. The server's resident memory after
# the measured requests must be within 10% of what it was after a warm-up. Exit status 0 when
# it is.
#
#   perl bench/perlweb-tasks-soak.pl path/to/vantleperl [requests] [warm-up requests]
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../tests/perlweb/lib";
use IO::Socket::INET;
use Socket qw(IPPROTO_TCP TCP_NODELAY);
use Time::HiRes qw(time);
use DemoServer;

my ($vantleperl, $requests, $warmup) = @ARGV;
die "usage: $0 VANTLEPERL [REQUESTS] [WARM-UP REQUESTS]\n" unless $vantleperl;
$requests //= 100_000;
$warmup //= 5_000;
my $app = "$FindBin::Bin/../tests/perlweb/tasks-app";

$ENV{VANTLE_PERL} = $vantleperl;
# Ctrl-C or SIGTERM end the script as exit does, so the server is stopped and the temporary
# files go.
$SIG{INT} = $SIG{TERM} = sub { exit 1 };
my $server = DemoServer->start("$app/serve.pl", "$app/Tasks", max_sessions => 300);
my ($host) = $server->url =~ m{^(http://[^/]+)};
my $pid = $server->pid;

sub rss_kib {
    open my $fh, '<', "/proc/$pid/status" or die "/proc/$pid/status: $!\n";
    my ($kib) = do { local $/; <$fh> } =~ /^VmRSS:\s+(\d+) kB/m;
    return $kib;
}

# One keep-alive connection, as a browser keeps one: requests written whole (no delay for the
# body of a POST), answers read by their Content-Length.
my ($port) = $host =~ /:(\d+)$/;
my ($socket, $buffer);
sub connection {
    return $socket if $socket;
    $socket = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $port, Proto => 'tcp')
        or die "connect: $!\n";
    setsockopt($socket, IPPROTO_TCP, TCP_NODELAY, 1);
    $buffer = '';
    return $socket;
}
sub fill { my $n = sysread($socket, $buffer, 65536, length $buffer); die "the server closed the connection\n" unless $n }

sub form_body {
    my ($form) = @_;
    my $escape = sub { my $t = shift; utf8::encode($t); $t =~ s/([^A-Za-z0-9_.~-])/sprintf '%%%02X', ord $1/ge; $t };
    return join '&', map { $escape->($_) . '=' . $escape->($form->{$_}) } sort keys %$form;
}

my (%statuses, $sent);
sub ask {
    my ($method, $path, $want, $form) = @_;
    my $body = $form ? form_body($form) : '';
    my $request = "$method $path HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        . ($form ? "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " . length($body) . "\r\n" : '')
        . "\r\n$body";
    my $fh = connection();
    syswrite($fh, $request) == length $request or die "write: $!\n";
    fill() while index($buffer, "\r\n\r\n") < 0;
    my $end = index $buffer, "\r\n\r\n";
    my ($status_line, @lines) = split /\r\n/, substr($buffer, 0, $end);
    substr($buffer, 0, $end + 4) = '';
    my %headers = map { /^([^:]+):\s*(.*)$/ ? (lc $1 => $2) : () } @lines;
    my ($status) = $status_line =~ m{^HTTP/1\.\d (\d+)};
    my $length = $method eq 'HEAD' ? 0 : $headers{'content-length'} // 0;
    fill() while length $buffer < $length;
    my $content = substr $buffer, 0, $length, '';
    undef $socket if lc($headers{connection} // '') eq 'close';
    $sent++;
    $statuses{$status}++;
    die "request $sent ($method $path): $status_line, not $want\n" unless $status == $want;
    return { status => $status, headers => \%headers, content => $content };
}

sub action {
    my ($path, $form) = @_;
    my $r = ask($form ? 'POST' : 'GET', $path, 303, $form);
    return ask(GET => $r->{headers}{location}, 200)->{content};
}

sub find { my ($html, $pattern, $what) = @_; return $html =~ $pattern ? $1 : die "no $what in:\n$html\n" }

# The list the visitors see: a few tasks, added once, before anything is measured.
my $page = ask(GET => '/Tasks/Main', 200)->{content};
for my $n (1 .. 5) {
    my $action = find($page, qr{<form method="post" action="([^"]+)" id="add">}, 'add form');
    my $field = find($page, qr{<input type="text" name="([^"]+)" value="[^"]*" id="title">}, 'title field');
    $page = action($action, { $field => "task $n <with> café ✓" });
}

my $visitor = 0;
sub visit {
    $visitor++;
    my $list = ask(GET => '/Tasks/Main', 200)->{content};
    my $name_form = find($list, qr{<form method="post" action="([^"]+)" id="name">}, 'name form');
    my $name_field = find($list, qr{<input type="text" name="([^"]+)" value="[^"]*" id="visitor">}, 'name field');
    $list = action($name_form, { $name_field => "visitor $visitor" });
    my @details = $list =~ m{<a href="([^"]+)" class="details">}g;
    my $detail = action($details[$visitor % @details]);
    action(find($detail, qr{<a href="([^"]+)" id="back">}, 'back link'));
    ask(GET => '/Tasks/Broken', 500);
    ask(GET => find($list, qr{<a href="([^"]+)">A failing action</a>}, 'failing action'), 500);
    ask(HEAD => $details[0], 303);
}

sub run { my ($n) = @_; my $until = $sent + $n; visit() while $sent < $until }

my $t0 = time;
run($warmup);
my $before = rss_kib();
my $t1 = time;
run($requests);
my $after = rss_kib();
my $growth = ($after - $before) / $before;
printf "warm-up %d requests: %d KiB resident; after %d more: %d KiB (%+.1f%%); %.0f requests/s; statuses %s\n",
    $warmup, $before, $requests, $after, 100 * $growth, $requests / (time - $t1),
    join(', ', map { "$_ x$statuses{$_}" } sort keys %statuses);
my @failed = $server->errors =~ /request \S+ failed: (.*)/g;
my %reasons;
$reasons{$_}++ for @failed;
printf "logged failures: %s\n", join(', ', map { "\"$_\" x$reasons{$_}" } sort keys %reasons);
# Only the two failures on purpose reach the log.
my @unexpected = grep { !/failed on purpose/ } keys %reasons;
print "unexpected failures: @unexpected\n" if @unexpected;
exit($growth <= 0.10 && !@unexpected ? 0 : 1);
