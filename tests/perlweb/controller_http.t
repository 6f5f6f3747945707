# Pages written as Perl packages, end to end: vantleperl serves a copy of
# tests/perlweb/controller-app on 127.0.0.1 and an HTTP client binds values, fills a form, runs
# actions, meets a failing action, a bad request-phase answer and an undeclared key, and edits a
# page's Perl file while the server runs.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use Time::HiRes qw(sleep);
use DemoServer;
use WebTest qw(link_of action_of fields_of write_file);

my $source = "$ENV{VANTLE_SOURCE_DIR}/tests/perlweb/controller-app";
my $dir = tempdir(CLEANUP => 1);
system('cp', '-R', "$source/Notes", $dir) == 0 or die "cannot copy the application\n";
my $server = DemoServer->start("$source/serve.pl", "$dir/Notes", 0);
my $url = $server->url;

# Fills the main page's form and presses its button.
sub add_note {
    my ($page, $note, $user) = @_;
    my ($note_field, $user_field, $button) = fields_of($page);
    return $server->act(action_of($page), { $note_field => $note, $user_field => $user, $button => 'Add' });
}

subtest 'bindings, the form, an action and the next page' => sub {
    my ($status, $main) = $server->get("$url/Main");
    is($status, 200, 'the main page');
    like($main, qr{<title>Notes</title>}, 'a binding answered by a Perl method');
    like($main, qr{<p id="count">Added in this session: 0</p>}, 'a persistent key before any value');
    like($main, qr{<p id="notes">Notes: none</p>}, 'the package variable, empty');

    ($status, my $done) = add_note($main, 'first <note>', 'ann');
    is($status, 200, 'the form posted');
    like($done, qr{<p id="done">Added: first &lt;note&gt; \(by ann\)</p>},
         'the action read the form values through the setter (the name a key of @SESSION) and returned the next page');

    ($status, $main) = $server->act(link_of($done, 'Back'));
    is($status, 200, 'back to a new main page in the same session');
    like($main, qr{<p id="count">Added in this session: 1</p>}, '@PERSISTENT: the count came back through the session');
    like($main, qr{<p id="notes">Notes: first &lt;note&gt;</p>}, 'the note kept in the package');

    ($status, $done) = add_note($main, 'second', '');
    like($done, qr{<p id="done">Added: second \(by \)</p>}, 'an empty name');
    ($status, $main) = $server->act(link_of($done, 'Back'));
    like($main, qr{<p id="count">Added in this session: 2</p>}, 'the count goes on');

    ($status, $main) = $server->get("$url/Main");
    like($main, qr{<p id="count">Added in this session: 0</p>}, 'a new visitor starts from nothing');
    like($main, qr{<p id="notes">Notes: first &lt;note&gt;, second</p>}, 'and sees every note');
};

subtest 'failures answer a 500 page to that request only' => sub {
    my ($status, $main) = $server->get("$url/Main");
    my @cases = (
        # link or page,              the exception's name logged,                      what must not reach the client
        ['Boom',                     'Perl Error',                                      qr/on purpose/],
        ['Ask',                      'Perl Error',                                      qr/noSuchMethod/],
        ['/Undeclared',              'QFVantleComponentController Error',               qr/no ivar/],
        ['/Hooks?mode=string',       'QFVantleComponentController: invalid return',     qr/VLElement/],
    );
    for my $case (@cases) {
        my ($what, $name, $secret) = @$case;
        my $target = $what =~ m{^/} ? "$url$what" : link_of($main, $what);
        ok($target, "a URL for $what") or next;
        my $logged = length $server->errors;
        my ($status, $page) = $server->get($target);
        is($status, 500, "$what: status 500");
        my ($id) = $page =~ m{The request failed\. Request id: ([0-9a-f]{12})\.};
        ok($id, "$what: the page gives a request id") or diag($page);
        unlike($page, qr{\Q$name\E}, "$what: and not the exception");
        like(substr($server->errors, $logged), qr{request \Q$id\E failed: .*: \Q$name\E: }, "$what: the log names $name");
        unlike($page, $secret, "$what: the details stay in the log");
        ($status, my $again) = $server->get("$url/Main");
        is($status, 200, "$what: the server goes on serving");
    }
    my ($ok, $hooks) = $server->get("$url/Hooks");
    is($ok, 200, 'a request-phase method answering nothing is accepted');
    like($hooks, qr{<p id="hooks">element</p>}, 'and the page written from its template');
    my $log = $server->errors;
    like($log, qr/the action failed on purpose/, 'the Perl error text is in the log');
    like($log, qr/method -willGenerateResponseInContext did not return a VLElement instance/, 'so is the invalid return');
};

subtest 'a changed Perl file serves the next request' => sub {
    my $file = "$dir/Notes/Reload.vl/Reload.pl";
    my @steps = (
        # file text,                                                                              status, body
        [undef,                                                                                    200, qr{<p id="version">first</p>}],
        ["package Notes::Reload;\nsub version { 'second' }\n'Notes::Reload';\n",                  200, qr{<p id="version">second</p>}],
        ["package Notes::Reload;\nsub version { 'third' \n'Notes::Reload';\n",                    500, qr{The request failed\. Request id: [0-9a-f]{12}\.}],
        [undef,                                                                                    500, qr{The request failed\. Request id: [0-9a-f]{12}\.}],
        ["package Notes::Reload;\nsub version { 'fixed' }\n'Notes::Reload';\n",                   200, qr{<p id="version">fixed</p>}],
        ["package Notes::Reload;\nsub version { 'no package' }\n'No::Such::Package';\n",         500, qr{The request failed\. Request id: [0-9a-f]{12}\.}],
        ["package Notes::Reload;\nsub version { 'back' }\n'Notes::Reload';\n",                    200, qr{<p id="version">back</p>}],
    );
    for my $step (@steps) {
        my ($text, $status, $body) = @$step;
        write_file($file, $text) if defined $text;
        my ($got, $page) = $server->get("$url/Reload");
        is($got, $status, 'status ' . ($text ? "after writing: $text" : 'unchanged file'));
        like($page, $body, 'body') or diag($page);
    }
    like($server->errors, qr/perl error while executing \S*Reload\.pl/, 'the syntax error is logged');
};

done_testing;
