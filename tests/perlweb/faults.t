# What a Perl web author meets when something goes wrong, end to end: vantleperl serves
# tests/perlweb/faults-app on 127.0.0.1 and an HTTP client asks for the pages that must work and
# for those that must fail alone. Every failing request answers 500 with a request id, the
# reason goes to the log under that id, and the server answers the next request.
use strict;
use warnings;
use Test::More;
use DemoServer;
use WebTest qw(link_of action_of fields_of);

my $app = "$ENV{VANTLE_SOURCE_DIR}/tests/perlweb/faults-app";
my $server = DemoServer->start("$app/serve.pl", "$app/Faults", 0);
my $url = $server->url;

# A request that must fail alone: status 500, a page naming the exception (and nothing more),
# the reason in the log; then the server answers another request.
sub fails_alone {
    my ($what, $target, $name, $reason) = @_;
    my ($log, $status, $page) = $server->logged_by(sub { $server->get($target) });
    is($status, 500, "$what: 500");
    my ($id) = $page =~ m{The request failed\. Request id: ([0-9a-f]{12})\.};
    ok($id, "$what: the page gives a request id") or diag($page);
    unlike($page, qr/\Q$name\E|QF|VL[A-Z]/, "$what: and names no exception or class");
    unlike($page, $reason, "$what: the reason stays out of the page");
    like($log, qr/request \Q$id\E failed: (?:GET|POST) \S+, page \w+, session \S+: \Q$name\E: .*$reason/,
         "$what: the log gives the request id, what was asked and the reason") or diag($log);
    my ($next) = $server->get("$url/Nul");
    is($next, 200, "$what: the server answers the next request");
    return $log;
}

subtest 'a session value kept in Perl data outlives the session' => sub {
    my ($status, $page) = $server->get("$url/Keep?user=ann");
    is($status, 200, 'the page');
    like($page, qr{<p id="user">ann</p>}, 'the session value read as Perl data');
    for my $link ('keep', 'keep the handle') {
        ($status, $page) = $server->act(link_of($page, $link));
        is($status, 200, "the action $link");
    }
    like($page, qr{<ul id="rows"><li>ann</li></ul>}, 'a row kept with the value');
    ($status) = $server->get(link_of($page, 'quit'));
    is($status, 303, 'the action that ends the session');

    ($status, $page) = $server->get("$url/Keep");
    is($status, 200, 'another visitor after the session ended');
    like($page, qr{<p id="user">nobody</p>}, 'has no value of their own (undef, not a false handle)');
    like($page, qr{<ul id="rows"><li>ann</li></ul>}, 'and sees the row the ended session left');

    my $log = fails_alone('a handle kept in package data', "$url/HandleRows", 'Perl Error',
        qr/stale object handle at \[0\]\{by\} \(Dealloc'ed object\)/);
    like($log, qr/the value of method rows of Faults::HandleRows cannot be converted/, 'names the method and its package');
    unlike($log, qr/has no value for the key/, 'not a missing key');
};

subtest 'Perl code reached from the runtime dies inside an eval' => sub {
    my ($status, $page) = $server->get("$url/Overload");
    is($status, 200, 'the page with plain values');
    like($page, qr{<p id="shown">plain</p>\s*<p id="flag">no</p>}, 'its bindings');
    fails_alone('a binding\'s "" that dies', "$url/Overload?what=text", 'Perl Error', qr/no text for you/);
    fails_alone('a condition\'s bool that dies', "$url/Overload?what=bool", 'Perl Error', qr/no truth for you/);
    fails_alone('an action that dies with an object whose "" dies', link_of($page, 'explode'), 'Perl Error',
        qr/a Faults::TextBomb object whose text could not be made: no text for you/);
    ($status, $page) = $server->get("$url/Overload");
    fails_alone('an action that dies with an object whose bool dies', link_of($page, 'explode bool'), 'Perl Error',
        qr/a bool bomb/);
};

subtest 'many results in list context, each converted by Perl code that grows the stack' => sub {
    my ($status, $page) = $server->get("$url/Many");
    is($status, 200, 'the page');
    like($page, qr{<p id="count">2000 300</p>}, 'every result, converted') or diag($page);
};

subtest 'conditions on values from Perl follow Perl\'s truth' => sub {
    my ($status, $page) = $server->get("$url/Truth");
    is($status, 200, 'the page');
    # '' '0' undef 0 (@x > 0) | '00' ' ' 'a' '0.0' | not '0'
    like($page, qr{<p id="methods">FFFFFTTTTT</p>}, 'a method\'s answer');
    # '' '0' 0 | '00' 'a'
    like($page, qr{<p id="rows">FFFTT</p>}, 'an entry of a hash row');
};

subtest 'a blessed object in a key path' => sub {
    my ($status, $page) = $server->get("$url/Tasks");
    is($status, 200, 'the page');
    like($page, qr{<li>Task write \(open\) }, 'a key reaches the object\'s method');
    like($page, qr{<li>a plain note \(kept\) }, 'or its hash entry when it has no such method');
    ($status, $page) = $server->act(link_of($page, 'finish'));
    is($status, 200, 'an action on an object of the list');
    like($page, qr{<li>Task write \(done\) }, 'changed that very object');
};

subtest 'a Perl page reached from Perl is its hash' => sub {
    my ($status, $page) = $server->get("$url/Open");
    ($status, $page) = $server->act(link_of($page, 'open task 42'));
    is($status, 200, 'the action answered the page it set');
    like($page, qr{<p id="task">42</p>}, 'a declared key set as a hash entry');
    like($page, qr{<p id="kind">Faults::Detail</p>}, 'the page is a blessed hash of its package');
};

subtest 'smaller faults' => sub {
    my ($status, $page) = $server->get("$url/Nul");
    like($page, qr{<p id="nul">a&#xFFFD;b&lt;c</p>}, 'a NUL byte shown whole, escaped');

    fails_alone('a misspelled binding without @IVARS', "$url/LooseShow", 'QFVantleComponentController Error',
        qr/valueForKey: no ivar "titel" in component "LooseShow" \(Faults::LooseShow at \S+LooseShow\.vl\/LooseShow\.pl\)/);
    ($status, $page) = $server->get("$url/LooseLink");
    is($status, 200, 'a page whose action is misspelled');
    fails_alone('a misspelled action without @IVARS', link_of($page, 'sign'), 'QFVantleComponentController Error',
        qr/valueForKey: no ivar "sgin" in component "LooseLink"/);

    ($status, $page) = $server->get("$url/LooseForm");
    is($status, 200, 'without @IVARS, the keys its template and its code set');
    like($page, qr{<li>0: x</li><li>1: y</li>.*<p id="saved">nothing yet</p>}s, 'the repetition\'s keys and one set in awake');
    like($page, qr{<p id="notice">none</p>}, 'a key only the action sets, before it ran');
    my ($field, $button) = fields_of($page);
    ($status, $page) = $server->act(action_of($page), { $field => 'ann', $button => 'Save' });
    like($page, qr{<p id="saved">saved ann</p>}, 'a field');
    like($page, qr{<p id="notice">thanks</p>}, 'the key the action set');

    ($status, $page) = $server->get("$url/%FF%FE");
    is($status, 404, 'a page name that is not UTF-8');
    unlike($page, qr/[\xFF\xFE]/, 'is never written back raw');
    like($page, qr/There is no page \xEF\xBF\xBD\xEF\xBF\xBD\./, 'but as replacement characters');

    fails_alone('a template with an unclosed %[if]', "$url/Unclosed", 'VLTemplateException',
        qr/Unclosed\.html: line 3: %\[if\] is not closed with %\[end\]/);

    ($status, $page) = $server->get("$url/Owner");
    fails_alone('the application\'s owner set by key', link_of($page, 'replace the application\'s owner'),
        'Perl Error', qr/QFVantleApplication Error\]: takeValue:forKey: no ivar "selfObject" \(Faults\)/);

    my ($port) = $url =~ m{:(\d+)/};
    my $second = eval { DemoServer->start("$app/serve.pl", "$app/Faults", $port) };
    ok(!$second, 'a second server on the same port does not start');
    like($@, qr/another program serves there; port => 0 takes any free port/, 'and names run_application\'s option');
    unlike($@, qr/--port 0/, 'not the launcher\'s');
};

done_testing;
