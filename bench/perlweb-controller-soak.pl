#!/usr/bin/perl
# Soak of Perl pages: vantleperl serves tests/perlweb/controller-app on 127.0.0.1 (sessions
# capped at 200) and one keep-alive client sends a warm-up of 2,000 requests, then 10,000 more:
# each a new visitor's main page (bindings, persistent keys, a form), with every tenth a
# request-phase method's invalid answer (a 500 page). The server's resident memory after the
# 10,000 must be within 10% of what it was after the warm-up. Exit status 0 when it is.
#
#   perl bench/perlweb-controller-soak.pl path/to/vantleperl [requests]
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../tests/perlweb/lib";
use HTTP::Tiny;
use Time::HiRes qw(time);
use DemoServer;

my ($vantleperl, $requests) = @ARGV;
die "usage: $0 VANTLEPERL [REQUESTS]\n" unless $vantleperl;
$requests //= 10_000;
my $warmup = 2_000;
my $app = "$FindBin::Bin/../tests/perlweb/controller-app";

$ENV{VANTLE_PERL} = $vantleperl;
# Ctrl-C or SIGTERM end the script as exit does, so the server is stopped and the temporary
# files go.
$SIG{INT} = $SIG{TERM} = sub { exit 1 };
my $server = DemoServer->start('-MVantle::Web', '-e',
    'exit !Vantle::run_application(dir => $ARGV[0], port => 0, options => ["--no-host-lookup", "--max-sessions", 200])',
    "$app/Notes");
my $url = $server->url;
my $pid = $server->pid;

sub slurp { open my $fh, '<', $_[0] or return ''; local $/; return <$fh> // '' }

sub rss_kib {
    my ($kib) = slurp("/proc/$pid/status") =~ /^VmRSS:\s+(\d+) kB/m;
    return $kib;
}

my $http = HTTP::Tiny->new(timeout => 30, keep_alive => 1);
my %statuses;
sub run {
    my ($n) = @_;
    for my $i (1 .. $n) {
        my $path = $i % 10 ? '/Main' : '/Hooks?mode=string';
        my $r = $http->get("$url$path");
        $statuses{$r->{status}}++;
        die "request $i: $r->{status} $r->{reason}\n" unless $r->{status} == ($i % 10 ? 200 : 500);
    }
}

my $t0 = time;
run($warmup);
my $before = rss_kib();
run($requests);
my $after = rss_kib();
my $growth = ($after - $before) / $before;
printf "warm-up %d requests: %d KiB resident; after %d more: %d KiB (%+.1f%%); %.0f requests/s; statuses %s\n",
    $warmup, $before, $requests, $after, 100 * $growth, ($warmup + $requests) / (time - $t0),
    join(', ', map { "$_ x$statuses{$_}" } sort keys %statuses);
exit($growth <= 0.10 ? 0 : 1);
