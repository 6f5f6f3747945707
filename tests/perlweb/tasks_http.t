# The task list of tests/perlweb/tasks-app driven over HTTP as a browser drives it: an action
# is answered with a redirect to the page it shows, so Reload and Back ask for that page again
# without running anything; HEAD runs nothing; every answer under a session stays out of
# caches and out of other sites' Referer; failing pages answer 500 and the server goes on.
use strict;
use warnings;
use utf8;
use Encode qw(decode);
use HTTP::Tiny;
use Test::More;
use DemoServer;

my $app = "$ENV{VANTLE_SOURCE_DIR}/tests/perlweb/tasks-app";
my $server = DemoServer->start("$app/serve.pl", "$app/Tasks");
my ($host) = $server->url =~ m{^(http://[^/]+)};
my $http = HTTP::Tiny->new(max_redirect => 0, timeout => 20);

# One request as a browser sends it (a form's values go as UTF-8); the page's text is decoded
# from UTF-8.
sub ask {
    my ($method, $path, $form) = @_;
    my $url = $path =~ /^http/ ? $path : "$host$path";
    my $r = $form ? $http->post_form($url, $form) : $http->request($method, $url);
    $r->{text} = decode('UTF-8', $r->{content} // '');
    return $r;
}

# A form of the page by its id: its action and { input id => input name }.
sub form_of {
    my ($html, $id) = @_;
    my ($action, $body) = $html =~ m{<form method="post" action="([^"]+)" id="\Q$id\E">(.*?)</form>}s or return;
    my %inputs = reverse($body =~ m{<input type="\w+" name="([^"]+)"[^>]* id="([^"]+)"}g);
    return ($action, \%inputs);
}

# Posts the page's form with { input id => value }; the button is pressed.
sub submit {
    my ($html, $id, %values) = @_;
    my ($action, $inputs) = form_of($html, $id) or return { status => 0, text => "no form $id" };
    my %form = map { $inputs->{$_} => $values{$_} } keys %values;
    my ($button) = grep {/-button$/} keys %$inputs;
    $form{ $inputs->{$button} } = 'pressed';
    return ask(POST => $action, \%form);
}

# The page an action's redirect leads to, and its address.
sub landing {
    my ($answer, $what) = @_;
    is($answer->{status}, 303, "$what: answered 303") or diag($answer->{text});
    my $location = $answer->{headers}{location} // '';
    like($location, qr{^/Tasks/\w+/[0-9a-f]{32}/\d+$}, "$what: to a kept page's own address");
    return (ask(GET => $location), $location);
}

sub task_row { my ($html, $title) = @_; return $html =~ m{(<li id="task-\d+"><span class="title">\Q$title\E</span>.*?</li>)}s ? $1 : undef }
sub rows_titled { my ($html, $title) = @_; my @rows = $html =~ m{<span class="title">\Q$title\E</span>}g; return scalar @rows }
sub kept_address { my ($action_url) = @_; (my $kept = $action_url) =~ s{/[^/]+$}{}; return $kept }

subtest 'a task added, then Reload and Back' => sub {
    my $first = ask(GET => '/Tasks/Main');
    is($first->{status}, 200, 'the list');
    my ($first_action) = form_of($first->{text}, 'add');
    my $first_page = kept_address($first_action);

    my $title = '<b>café ✓</b> & co';
    my $shown = '&lt;b&gt;café ✓&lt;/b&gt; &amp; co';
    my ($list, $address) = landing(submit($first->{text}, 'add', title => $title), 'the add form');
    is($list->{status}, 200, 'the list after the action');
    is(rows_titled($list->{text}, $shown), 1, 'the task, its HTML escaped, its characters whole');
    like($list->{text}, qr{by stranger}, 'added by the unnamed visitor');

    for my $reload (1 .. 25) {
        my $again = ask(GET => $address);
        is($again->{status}, 200, "reload $reload") or last;
        is(rows_titled($again->{text}, $shown), 1, "reload $reload: no second task") or last;
    }
    my $back = ask(GET => $first_page);
    is($back->{status}, 200, 'Back: the page before the action, still kept after the reloads');
    is(rows_titled($back->{text}, $shown), 1, 'Back ran nothing either');
    my ($later) = landing(submit($back->{text}, 'add', title => 'added from the page gone back to'), 'its form');
    is(rows_titled($later->{text}, 'added from the page gone back to'), 1, 'and its form still works');
};

subtest 'HEAD of an action URL runs nothing' => sub {
    my ($list) = landing(submit(ask(GET => '/Tasks/Main')->{text}, 'add', title => 'head check'), 'add');
    my ($mark) = task_row($list->{text}, 'head check') =~ m{<a href="([^"]+)" class="mark">};
    ok($mark, 'a mark-done link') or return;
    my $head = ask(HEAD => $mark);
    is($head->{status}, 303, 'HEAD: 303');
    is($head->{headers}{location}, kept_address($mark), 'to the page the link is on');
    unlike(task_row(ask(GET => kept_address($mark))->{text}, 'head check'), qr{class="done"}, 'the task is not done');
    my ($done) = landing(ask(GET => $mark), 'the link itself');
    like(task_row($done->{text}, 'head check'), qr{<b class="done">done</b>}, 'GET ran the action');
};

subtest 'the visitor\'s name, the detail page and a second visitor' => sub {
    my ($named) = landing(submit(ask(GET => '/Tasks/Main')->{text}, 'name', visitor => 'Zoë <z>'), 'the name form');
    like($named->{text}, qr{<p id="hello">Hello, Zoë &lt;z&gt;!</p>}, 'the name read back from the session');
    my ($list) = landing(submit($named->{text}, 'add', title => 'water the plants'), 'add');
    like(task_row($list->{text}, 'water the plants'), qr{by Zoë &lt;z&gt;}, 'the task keeps who added it');

    my ($details) = task_row($list->{text}, 'water the plants') =~ m{<a href="([^"]+)" class="details">};
    my ($detail, $address) = landing(ask(GET => $details), 'details');
    like($address, qr{^/Tasks/Detail/}, 'the detail page\'s own address');
    like($detail->{text}, qr{<h1 id="title">water the plants</h1>}, 'the task the action handed over');
    like($detail->{text}, qr{<p id="state">Open, added by Zoë &lt;z&gt;</p>}, 'open');
    is(ask(GET => $address)->{text}, $detail->{text}, 'Reload shows the same page');
    my ($mark) = $detail->{text} =~ m{<a href="([^"]+)" id="mark">};
    my ($marked) = landing(ask(GET => $mark), 'mark done on the detail page');
    like($marked->{text}, qr{<p id="state">Done, added by}, 'done');
    my ($back) = $marked->{text} =~ m{<a href="([^"]+)" id="back">};
    my ($all) = landing(ask(GET => $back), 'back to the list');
    like(task_row($all->{text}, 'water the plants'), qr{class="done"}, 'the list shows it done');
    like($all->{text}, qr{Hello, Zoë &lt;z&gt;!}, 'the same session');

    my $other = ask(GET => '/Tasks/Main');
    like($other->{text}, qr{Hello, stranger!}, 'a second visitor has a session of their own');
    ok(task_row($other->{text}, 'water the plants'), 'and sees the tasks, kept in the package');
};

subtest 'answers under a session stay out of caches and Referer headers; failures answer 500' => sub {
    my $main = ask(GET => '/Tasks/Main');
    my ($action) = form_of($main->{text}, 'add');
    my ($session) = $action =~ m{^/Tasks/Main/([0-9a-f]{32})/};
    my ($explode) = $main->{text} =~ m{<a href="([^"]+)">A failing action</a>};
    my @cases = (
        # what,                       method, path,                                       status
        ['a new session\'s page',     GET  => '/Tasks/Main',                              200],
        ['an action',                 GET  => $action,                                    303],
        ['a kept page',               GET  => kept_address($action),                      200],
        ['a context never made',      GET  => "/Tasks/Main/$session/999",                 410],
        ['a session that ended',      GET  => '/Tasks/Main/' . ('0' x 32) . '/1',          410],
        ['a failing page',            GET  => '/Tasks/Broken',                            500],
        ['a failing action',          GET  => $explode,                                   500],
        ['HEAD of a page',            HEAD => kept_address($action),                      200],
    );
    for my $case (@cases) {
        my ($what, $method, $path, $status) = @$case;
        my $r = ask($method, $path);
        is($r->{status}, $status, "$what: $status");
        is($r->{headers}{'cache-control'}, 'no-store', "$what: Cache-Control");
        is($r->{headers}{'referrer-policy'}, 'same-origin', "$what: Referrer-Policy");
        unlike($r->{text}, qr/on purpose/, "$what: no Perl error text") if $status == 500;
        is(ask(GET => '/Tasks/Main')->{status}, 200, "$what: the server goes on");
    }
    like($server->errors, qr/the page failed on purpose/, 'the page\'s error is in the log');
    like($server->errors, qr/the action failed on purpose/, 'so is the action\'s');
};

done_testing;
