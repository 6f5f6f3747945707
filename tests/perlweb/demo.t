# The Perl demo application end to end: vantleperl serves examples/vantle-demo on 127.0.0.1 and
# an HTTP client walks through its pages, its form and its actions.
use strict;
use warnings;
use Test::More;
use DemoServer;
use WebTest qw(link_of action_of fields_of);

my $server = DemoServer->start("$ENV{VANTLE_SOURCE_DIR}/examples/vantle-demo/serve.pl");
my $url = $server->url;

my ($status, $main) = $server->get("$url/Main");
is($status, 200, 'the main page');
like($main, qr{<title>Guestbook</title>}, 'its template');
like($main, qr{<p id="visits">Visit number 1 of this session\.</p>}, 'a binding from the page\'s Perl package');
like($main, qr{<p id="empty">Nobody has signed yet\.</p>}, 'the conditional\'s else branch');
unlike($main, qr{<ol id="entries">}, 'no list without entries');

my $sign_link = link_of($main, 'Sign the guestbook');
ok($sign_link, 'an action link') or diag($main);
($status, my $sign) = $server->act($sign_link);
is($status, 200, 'the action answers the form page');
like($sign, qr{<h1>Sign the guestbook</h1>}, 'the page the Perl action returned');
my $action = action_of($sign);
my ($name_field, $message_field, $button) = fields_of($sign);
ok($action && $button, 'a form with two fields and a button') or diag($sign);

($status, my $again) = $server->act($action, { $name_field => 'ann', $message_field => '', $button => 'Sign' });
is($status, 200, 'a form without a message');
like($again, qr{<p id="problem">Please give a name and a message\.</p>}, 'stays on the form and says why');
like($again, qr{<input type="text" name="\Q$name_field\E" value="ann"}, 'the name kept in the session is shown again');

my @entries = (['ann', 'Hello & welcome'], ['bob', '<b>not bold</b>']);
my $page = $again;
for my $entry (@entries) {
    my ($name, $message) = @$entry;
    my ($a) = action_of($page);
    my ($n, $m, $b) = fields_of($page);
    ($status, $page) = $server->act($a, { $n => $name, $m => $message, $b => 'Sign' });
    is($status, 200, "signed by $name");
    like($page, qr{<h1>Guestbook</h1>}, 'the action returned the main page');
    my $link = link_of($page, 'Sign the guestbook');
    ($status, $page) = $server->act($link) if $entry != $entries[-1];
}
like($page, qr{<li id="entry-0">ann: Hello &amp; welcome</li>\s*<li id="entry-1">bob: &lt;b&gt;not bold&lt;/b&gt;</li>},
     'the repetition lists every entry, HTML-escaped');
like($page, qr{<p id="visits">Visit number \d+ of this session\.</p>}, 'the session\'s count goes on');
my ($visits) = $page =~ /Visit number (\d+)/;
cmp_ok($visits, '>', 1, 'visits counted within the session');

# About and Back are actions of the session: the count of visits goes on.
($status, my $about_page) = $server->act(link_of($page, 'About'));
like($about_page, qr{<h1>About</h1>}, 'the about page through its link');
($status, my $back_page, my $back_address) = $server->act(link_of($about_page, 'Back'));
like($back_page, qr{<h1>Guestbook</h1>}, 'Back shows the main page');
my ($session) = $back_address =~ m{^/Guestbook/Main/([0-9a-f]{32})/};
like(link_of($page, 'About'), qr{/\Q$session\E/}, 'in the same session');
my ($visits_after) = $back_page =~ /Visit number (\d+)/;
cmp_ok($visits_after // 0, '>', $visits, 'and the count of visits goes on');

($status, my $fresh) = $server->get("$url/Main");
like($fresh, qr{Visit number 1 of this session}, 'a new visitor has a session of their own');
like($fresh, qr{<li id="entry-1">bob:}, 'and sees the entries, which live in a package variable');

($status, my $about) = $server->get("$url/About");
is($status, 200, 'the about page');
like($about, qr{<p id="perl">Served by Perl 5\.\d+\.\d+\.</p>}, 'a binding of a page without a template key of its own');
my ($written) = $about =~ /Pages written since the server started: (\d+)/;
cmp_ok($written // 0, '>=', 7, 'the application\'s request hook counted every page written');

subtest 'a form sent as multipart/form-data (curl -F) keeps its fields and its button' => sub {
    # The status and Location of posting the curl -F / --form-string arguments to a URL.
    my $post = sub {
        my ($to, @form) = @_;
        open my $curl, '-|', 'curl', '-s', '-o', '/dev/null', '-D', '-', @form, $to or die "curl: $!";
        my $head = do { local $/; <$curl> } // '';
        close $curl;
        return (($head =~ m{^HTTP/1\.1 (\d+)})[0] // 0, ($head =~ /^Location: (\S+)/mi)[0]);
    };
    my $file = WebTest::new_dir() . '/message.txt';
    WebTest::write_files($file =~ s{/[^/]+$}{}r, 'message.txt' => 'm' x 60_000);
    my @cases = (
        # what, message as curl arguments, what the entry shows
        ['plain and non-ASCII text', ['--form-string', "MSG=Les Mis\xc3\xa9rables \xe2\x9c\x93"], qr/MSG: Les Mis\xc3\xa9rables \xe2\x9c\x93/],
        ['a value of 60 kB (in pieces)', ['--form-string', 'MSG=' . ('v' x 60_000)], qr/MSG: v{60000}</],
        ['a file field (its bytes)', ['-F', "MSG=\@$file;type=text/plain"], qr/MSG: m{60000}</],
    );
    for my $case (@cases) {
        my ($what, $message, $shown) = @$case;
        my (undef, $main) = $server->get("$url/Main");
        my (undef, $sign) = $server->act(link_of($main, 'Sign the guestbook'));
        my ($n, $m, $b) = fields_of($sign);
        my @form = ('--form-string', "$n=mp", map { s/^MSG=/$m=/r } @$message);
        push @form, '--form-string', "$b=Sign";
        my ($code, $location) = $post->($server->_host . action_of($sign), @form);
        is($code, 303, "$what: the button's action ran");
        my (undef, $page) = $server->get($location // '/');
        like($page, qr{<h1>Guestbook</h1>}, "$what: it returned the main page");
        my $entry = $shown =~ s/MSG/mp/r;
        like($page, qr{<li id="entry-\d+">$entry}, "$what: the fields arrived");
    }
    my (undef, $main) = $server->get("$url/Main");
    my (undef, $sign) = $server->act(link_of($main, 'Sign the guestbook'));
    my ($code) = $post->($server->_host . action_of($sign), '-H', 'Content-Type: multipart/form-data', '--data-binary', 'x=1');
    is($code, 400, 'a multipart body without a boundary: 400');
    like($server->errors, qr{multipart/form-data body from 127\.0\.0\.1 could not be read: 400}, 'and a log line');
};

($status) = $server->get("$url/NoSuchPage");
is($status, 404, 'an unknown page');

is($server->stop, 0, 'the server ran until stopped, and SIGTERM stopped it cleanly');
unlike($server->errors, qr/redefined at \S+Guestbook|uninitialized|Can't locate|with no pool in place/,
       'nothing wrong in the server\'s log')
    or diag($server->errors);

done_testing;
