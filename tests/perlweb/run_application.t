# Vantle::run_application as a script calls it: every framework option by its Perl name, and
# documented; anything else refused by name before serving; SIGTERM, SIGINT and SIGHUP end the
# server with status 0 once what was asked for is answered, END blocks run, a handler of the
# script's own too.
use strict;
use warnings;
use IO::Select;
use IO::Socket::INET;
use Test::More;
use Time::HiRes qw(sleep);
use DemoServer;
use WebTest qw(run_perl write_files new_dir);

my $tasks = "$ENV{VANTLE_SOURCE_DIR}/tests/perlweb/tasks-app";
my $module = "$ENV{VANTLE_SOURCE_DIR}/PerlWeb/lib/Vantle/Web.pm";

subtest 'options the framework would not take die, naming the option, before serving' => sub {
    my @cases = (
        # options as Perl text,                 message
        ['bogus => 1',                          qr/unknown option "bogus"/],
        ['port => "eighty"',                    qr/bad value "eighty" for --port/],
        ['max_sessions_per_address => 0',       qr/bad value "0" for --max-sessions-per-address/],
        ['session_timeout => undef',            qr/session_timeout needs a value/],
        ['options => ["--frobnicate"]',         qr/unknown option "--frobnicate"/],
        ['options => "--page-cache 5"',         qr/options => must be an array reference/],
        ['"caching"',                           qr/options come in pairs/],
        ['caching => "maybe"',                  qr/caching is a switch: 1 or 0 \(true or false\), not "maybe"/],
        ['caching => 2',                        qr/caching is a switch: 1 or 0 \(true or false\), not "2"/],
        ['caching => [1]',                      qr/caching is a switch: 1 or 0 \(true or false\), not a reference/],
        ['no_host_lookup => "yes"',             qr/no_host_lookup is a switch: 1 or 0 \(true or false\), not "yes"/],
    );
    for my $case (@cases) {
        my ($options, $message) = @$case;
        my ($status, $out, $err) =
            run_perl(qq{use Vantle::Web; Vantle::run_application(dir => '$tasks/Tasks', $options); print "returned\\n"});
        isnt($status, 0, "$options: a die");
        like($err, $message, "$options: the message names it");
        unlike($out, qr/serving|returned/, "$options: nothing served");
    }
};

subtest 'every framework option is an option of run_application, and documented' => sub {
    my ($status, $out, $err) = run_perl('use Vantle::Web; print "$_->[0]\n" for Vantle::application_options()');
    is($status, 0, 'the option table') or diag($err);
    my @names = map { s/^--//r =~ tr/-/_/r } $out =~ /^(--[\w-]+)$/mg;
    ok(scalar(grep { $_ eq 'max_sessions_per_address' } @names), 'the table holds the session limits');
    open my $fh, '<', $module or die "$module: $!";
    my $pod = do { local $/; <$fh> };
    my %documented = map { $_ => 1 } $pod =~ /^=item (\w+) =>/mg;
    ok($documented{$_}, "$_ is documented") for @names;
    require Pod::Checker;
    my $checker = Pod::Checker->new(-warnings => 2);
    open my $null, '>', '/dev/null' or die;
    $checker->parse_from_file($module, $null);
    is($checker->num_errors, 0, 'the documentation is well-formed POD');
    is($checker->num_warnings, 0, 'without warnings');
};

subtest 'options reach the server' => sub {
    my $server = DemoServer->start("$tasks/serve.pl", "$tasks/Tasks", max_sessions_per_address => 2, page_cache => 2);
    my $url = $server->url;
    my @kept = map {
        my ($status, $html) = $server->get("$url/Main");
        ($html =~ m{action="(/Tasks/Main/[0-9a-f]{32}/\d+)/}) ? $1 : '';
    } 1 .. 3;
    my ($status, $html) = $server->get($kept[0]);
    is($status, 410, 'max_sessions_per_address => 2: a third session from one address ends the first');
    like($html, qr/This session has ended/, 'it says so');
    is(($server->get($kept[2]))[0], 200, 'the newest session goes on');

    my @pages = ($kept[2]);
    ($status, $html) = $server->get($kept[2]);
    for (1 .. 2) {
        my ($action) = $html =~ m{<form method="post" action="([^"]+)" id="name">};
        (my $next_status, $html, my $address) = $server->act($action, {});
        push @pages, $address;
    }
    is(($server->get($pages[0]))[0], 410, 'page_cache => 2: the page before the last two expired');
    is(($server->get($pages[-1]))[0], 200, 'the last one is kept');
};

subtest 'the per-address connection limit reaches the server' => sub {
    my $server = DemoServer->start("$tasks/serve.pl", "$tasks/Tasks", max_connections_per_address => 2);
    my ($port) = $server->url =~ /:(\d+)\//;
    my $connect = sub {
        IO::Socket::INET->new(PeerAddr => "127.0.0.1:$port", LocalAddr => '127.0.0.9') or die "connect: $!";
    };
    my @held = map { $connect->() } 1 .. 2;
    sleep 0.2;
    my $third = $connect->();
    my $ready = IO::Select->new($third)->can_read(2);
    is($ready ? sysread($third, my $bytes, 100) : -1, 0, 'a third connection from that address is closed at once');
    is(($server->get("@{[ $server->url ]}/Main"))[0], 200, 'another address is served meanwhile');
    close $_ for @held;
    sleep 0.2;
    my $again = $connect->();
    print {$again} "GET /Tasks/Main HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    like(do { local $/; <$again> } // '', qr{\AHTTP/1\.1 200 }, 'once those close, the address is served again');
};

# A script serving with run_application, with or without handlers of its own; it prints what
# they saw and that its END block ran.
my $script = write_files(new_dir(), 'serve.pl' => <<'PL') . '/serve.pl';
use strict;
use warnings;
use Vantle::Web;
$| = 1;
my ($dir, $handler) = @ARGV;
$SIG{TERM} = $SIG{INT} = sub { print "the script's handler saw $_[0]\n" } if $handler;
END { print "END ran\n" }
exit(Vantle::run_application(dir => $dir, port => 0, no_host_lookup => 1) ? 0 : 1);
PL
# A page whose request lasts until the test says so: it leaves the file "started" beside the
# application and waits (10 s at most) for the file "signalled".
my $slow_top = new_dir();
my $slow = write_files($slow_top, 'Slow/Main.vl/Main.html' => "<p id=\"slow\">%[show slowly]</p>\n",
    'Slow/Main.vl/Main.pl' => <<"PL") . '/Slow';
package Slow::Main;
use Time::HiRes ();
sub slowly {
    open my \$started, '>', '$slow_top/started' or die; close \$started;
    my \$until = Time::HiRes::time() + 10;
    Time::HiRes::sleep(0.02) while !-e '$slow_top/signalled' && Time::HiRes::time() < \$until;
    return 'finished';
}
'Slow::Main';
PL

subtest 'SIGTERM and SIGINT stop the server at once, with status 0' => sub {
    my @cases = (
        # signal, the script's own handler, a request in progress
        ['TERM',  0,                         0],
        ['INT',   0,                         0],
        ['TERM',  1,                         0],
        ['INT',   1,                         0],
        ['TERM',  1,                         1],
        ['HUP',   0,                         0],
        ['HUP',   0,                         1],
    );
    for my $case (@cases) {
        my ($signal, $handler, $busy) = @$case;
        my $what = "SIG$signal" . ($handler ? ', with a Perl handler' : '') . ($busy ? ', during a request' : '');
        my $server = DemoServer->start($script, $slow, $handler);
        my $request;
        unlink "$slow_top/started", "$slow_top/signalled";
        if ($busy) {
            my ($port) = $server->url =~ /:(\d+)\//;
            $request = IO::Socket::INET->new(PeerAddr => "127.0.0.1:$port") or die "connect: $!";
            print {$request} "GET /Slow/Main HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            for (1 .. 1000) { last if -e "$slow_top/started"; sleep 0.02 }
            ok(-e "$slow_top/started", "$what: the request began");
        }
        # No request is sent after the signal: the server must not wait for one.
        kill $signal, $server->pid;
        write_files($slow_top, signalled => '');
        my $status = $server->wait_for_end(10);
        is($status, 0, "$what: exit status 0") or diag($server->errors);
        like($server->output, qr/^END ran$/m, "$what: END blocks ran");
        if ($handler) {
            like($server->output, qr/^the script's handler saw $signal$/m, "$what: the script's handler ran");
        } else {
            unlike($server->output, qr/handler/, "$what: no handler");
        }
        if ($busy) {
            my $answer = do { local $/; <$request> } // '';
            like($answer, qr{\AHTTP/1\.1 200 .*<p id="slow">finished</p>}s, "$what: the request in progress was answered");
        }
        if ($signal eq 'HUP') {
            like($server->errors, qr/SIGHUP: stopping as for SIGTERM/, "$what: logged");
        }
    }
};

# Pages of the stop's cases beside the slow one: a large page, and a page that sleeps in
# select (leaving the file "napping" beside the application first) and shows how long it slept.
write_files($slow,
    'Big.vl/Big.html' => "%[show text]<p>end</p>\n",
    'Big.vl/Big.pl'   => "package Slow::Big;\nsub text { 'x' x (5 * 1024 * 1024) }\n'Slow::Big';\n",
    'Nap.vl/Nap.html' => "<p id=\"slept\">%[show slept]</p>\n",
    'Nap.vl/Nap.pl'   => <<"PL");
package Slow::Nap;
use Time::HiRes ();
sub slept {
    open my \$napping, '>', '$slow_top/napping' or die; close \$napping;
    my \$t = Time::HiRes::time();
    select(undef, undef, undef, 1.5);
    return sprintf '%.2f', Time::HiRes::time() - \$t;
}
'Slow::Nap';
PL

sub connect_to {
    my ($server) = @_;
    my ($port) = $server->url =~ /:(\d+)\//;
    return IO::Socket::INET->new(PeerAddr => "127.0.0.1:$port") // die "connect: $!";
}

# Every answer on a connection (its bytes until the server closes it), read in pieces of
# $piece bytes with a pause of $pause seconds between them.
sub read_all {
    my ($socket, $piece, $pause) = @_;
    my $text = '';
    while (1) {
        my $n = sysread($socket, my $buf, $piece);
        last unless $n;
        $text .= $buf;
        sleep $pause if $pause;
    }
    return $text;
}

subtest 'a stop answers what was asked for before it, and lets answers go out' => sub {
    my $server = DemoServer->start($script, $slow, 0);
    unlink "$slow_top/started", "$slow_top/signalled";
    # A slow reader of a 5 MB page, with a small receive window: the answer is in flight.
    my $reader = connect_to($server);
    setsockopt($reader, Socket::SOL_SOCKET(), Socket::SO_RCVBUF(), 16 * 1024);
    print {$reader} "GET /Slow/Big HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    sysread($reader, my $first, 1024);
    # A request in progress with another pipelined behind it on its connection ...
    my $busy = connect_to($server);
    print {$busy} "GET /Slow/Main HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        . "GET /Slow/Main HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (1 .. 1000) { last if -e "$slow_top/started"; sleep 0.02 }
    ok(-e "$slow_top/started", 'the request in progress began');
    # ... and one queued on a connection of its own.
    my $queued = connect_to($server);
    print {$queued} "GET /Slow/Main HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    sleep 0.3;
    kill 'TERM', $server->pid;
    sleep 0.3;
    write_files($slow_top, signalled => '');

    my $both = read_all($busy, 65536, 0);
    my @answers = $both =~ m{(HTTP/1\.1 200 .*?<p id="slow">finished</p>)}sg;
    is(scalar @answers, 2, 'the request in progress and the one pipelined behind it are answered');
    like(read_all($queued, 65536, 0), qr{\AHTTP/1\.1 200 .*<p id="slow">finished</p>}s, 'the queued request is answered');
    my $big = $first . read_all($reader, 64 * 1024, 0.02);
    ok($big =~ /\r\n\r\n(x+)<p>end<\/p>/ && length($1) == 5 * 1024 * 1024, 'the slow reader gets the whole page')
        or diag('got ' . length($big) . ' bytes');
    is($server->wait_for_end(15), 0, 'then the server ends with status 0') or diag($server->errors);
    ok(!connect_to_or_undef($server), 'and accepts nothing more');
};

sub connect_to_or_undef {
    my ($server) = @_;
    my ($port) = $server->url =~ /:(\d+)\//;
    return IO::Socket::INET->new(PeerAddr => "127.0.0.1:$port", Timeout => 2);
}

subtest 'a stop does not cut short a page sleeping in select, nor waits for a reader forever' => sub {
    my $server = DemoServer->start($script, $slow, 0);
    unlink "$slow_top/napping";
    my $nap = connect_to($server);
    print {$nap} "GET /Slow/Nap HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (1 .. 1000) { last if -e "$slow_top/napping"; sleep 0.02 }
    sleep 0.2;
    kill 'TERM', $server->pid;
    my ($slept) = read_all($nap, 65536, 0) =~ m{<p id="slept">([\d.]+)</p>};
    cmp_ok($slept // 0, '>=', 1.45, 'the page slept its whole time');
    is($server->wait_for_end(10), 0, 'the server ends with status 0');

    # A reader that stops reading holds the stop up for stop_seconds, not more.
    my $short = write_files(new_dir(), 'serve.pl' => <<'PL2') . '/serve.pl';
use Vantle::Web;
$| = 1;
exit(Vantle::run_application(dir => $ARGV[0], port => 0, no_host_lookup => 1, stop_seconds => 1) ? 0 : 1);
PL2
    $server = DemoServer->start($short, $slow);
    my $stuck = connect_to($server);
    setsockopt($stuck, Socket::SOL_SOCKET(), Socket::SO_RCVBUF(), 16 * 1024);
    print {$stuck} "GET /Slow/Big HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    sysread($stuck, my $head, 1024);
    my $t = Time::HiRes::time();
    kill 'TERM', $server->pid;
    is($server->wait_for_end(10), 0, 'a stop with a reader that reads no more ends with status 0');
    cmp_ok(Time::HiRes::time() - $t, '<', 5, 'after the bound');
    like($server->errors, qr/stopped with answers still going out after 1 s/, 'and says it cut an answer');
};

done_testing;
