# The session store under a flood of sessions that keep large values: the byte budget of the
# values ends the least recently used sessions holding values (logged, summed up under a
# flood), so the server's resident memory stays bounded; the visitor of the moment keeps theirs.
use strict;
use warnings;
use Test::More;
use DemoServer;
use WebTest qw(write_files new_dir link_of action_of fields_of);

my $script = write_files(new_dir(), 'serve.pl' => <<'PL') . '/serve.pl';
use strict;
use warnings;
use Vantle::Web;
$| = 1;
exit(Vantle::run_application(dir => $ARGV[0], port => 0, no_host_lookup => 1, caching => 1,
    max_sessions_per_address => 10000, max_session_bytes_per_address => 4 * 1024 * 1024) ? 0 : 1);
PL
# Under the address sanitizer freed memory stays resident in its quarantine: the server here
# runs without one, so that what it holds is what it keeps.
$ENV{ASAN_OPTIONS} = join ':', grep { defined && length } $ENV{ASAN_OPTIONS}, 'quarantine_size_mb=0';
my $server = DemoServer->start($script, "$ENV{VANTLE_SOURCE_DIR}/examples/vantle-demo/Guestbook");
my $url = $server->url;

sub resident_kb {
    open my $fh, '<', "/proc/$_[0]/status" or return 0;
    while (<$fh>) { return $1 if /^VmRSS:\s+(\d+)/ }
    return 0;
}

# A new session that keeps a name of $bytes bytes (the guestbook's form keeps the name in the
# session, also when the message is missing): the URL of the form page it ends on.
sub session_keeping {
    my ($bytes, $tag) = @_;
    my ($status, $main) = $server->get("$url/Main");
    die "main page: $status\n" unless $status == 200;
    (undef, my $sign, my $at) = $server->act(link_of($main, 'Sign the guestbook'));
    my ($name_field, $message_field, $button) = fields_of($sign);
    my $name = $tag . ('n' x ($bytes - length $tag));
    ($status, my $page) = $server->act(action_of($sign), { $name_field => $name, $message_field => '', $button => 'Sign' });
    die "form: $status\n" unless $status == 200;
    return $at;
}

# Warm up (pages compiled, pools at their size), then the flood: 300 sessions of 200 kB each,
# 60 MB of values against a budget of 4 MB for the address.
session_keeping(1000, 'warm') for 1 .. 20;
my $before = resident_kb($server->pid);
my @pages = map { session_keeping(200_000, "s$_-") } 1 .. 300;
my $after = resident_kb($server->pid);
my $grown_mb = ($after - $before) / 1024;
cmp_ok($grown_mb, '<', 30, 'resident memory stays bounded under the flood')
    or diag("grew by $grown_mb MB");

my ($status, $first) = $server->get($pages[0]);
is($status, 410, 'the least recently used session holding values has ended');
($status, my $last) = $server->get($pages[-1]);
is($status, 200, 'the latest session is alive');
like($last, qr/value="s300-n{100}/, 'and keeps its value');

my $log = $server->errors;
my @lines = $log =~ /^(.*ended a session of 127\.0\.0\.1 holding \d+ bytes of values to make room: the values of its address's sessions passed 4194304.*)$/mg;
ok(@lines >= 1, 'the evictions are logged') or diag($log);
cmp_ok(scalar @lines, '<', 20, 'summed up under the flood, not a line each') or diag($log);
unlike($log, qr/[0-9a-f]{24}/i, 'no session id in the log');

is($server->stop, 0, 'the server stops cleanly');
done_testing;
