# The reading list of tests/perlweb/reading-app over HTTP, as visitors use it: two sessions at
# once, where one deletes a book while the other still shows it; what a page shows of values
# that have no text, of text that is not UTF-8 and of a page that fails.
use strict;
use warnings;
use utf8;
use Encode qw(decode encode);
use HTTP::Tiny;
use Test::More;
use DemoServer;

my $app = "$ENV{VANTLE_SOURCE_DIR}/tests/perlweb/reading-app";
my $server = DemoServer->start("$app/serve.pl", "$app/Reading");
my $url = $server->url;

# A page as a browser reads it: (status, text decoded from UTF-8, address).
sub page {
    my ($status, $bytes, $address) = @_;
    return ($status, decode('UTF-8', $bytes), $address);
}
sub open_page { my ($path) = @_; return page($server->get($path)) }
sub follow { my ($link, $form) = @_; return page($server->act($link, $form)) }

# The list's rows as shown: [title, read?, toggle link, details link].
sub rows {
    my ($html) = @_;
    my @rows;
    while ($html =~ m{<li id="book-\d+"><span class="title">(.*?)</span>\s*(.*?)</li>}sg) {
        my ($title, $rest) = ($1, $2);
        my ($toggle) = $rest =~ m{<a href="([^"]+)" class="toggle">};
        my ($details) = $rest =~ m{<a href="([^"]+)" class="details">};
        push @rows, [ $title, ($rest =~ /class="read"/ ? 1 : 0), $toggle, $details ];
    }
    return @rows;
}
sub row_titled { my ($html, $title) = @_; my ($row) = grep { $_->[0] eq $title } rows($html); return $row }
sub seen { my ($html) = @_; return $html =~ /Pages seen in this visit: (\d+)/ ? $1 : undef }

# Adds a book with the page's form. The title goes as the bytes given, percent-encoded as a
# browser sends a form (UTF-8 for text), then the action's redirect is followed.
sub add_book {
    my ($html, $title_bytes) = @_;
    my ($action, $body) = $html =~ m{<form method="post" action="([^"]+)" id="add">(.*?)</form>}s;
    my ($field) = $body =~ m{name="([^"]+)"[^>]* id="title"};
    my ($button) = $body =~ m{name="([^"]+)"[^>]* id="add-button"};
    (my $escaped = $title_bytes) =~ s/([^A-Za-z0-9])/sprintf('%%%02X', ord $1)/ge;
    my ($host) = $url =~ m{^(http://[^/]+)};
    my $r = HTTP::Tiny->new(max_redirect => 0, timeout => 20)->request(POST => "$host$action",
        { content => "$field=$escaped&$button=Add", headers => { 'content-type' => 'application/x-www-form-urlencoded' } });
    return (0, "the form answered $r->{status}") unless $r->{status} == 303;
    return open_page($r->{headers}{location});
}

my $miserables = 'Les Misérables ✓';

subtest 'a link in a repetition acts on the row the visitor saw, whatever another did meanwhile' => sub {
    my ($status, $ann) = open_page("$url/Main");
    is($status, 200, 'the first visitor\'s list');
    like($ann, qr{<p id="empty">Nothing to read\.</p>}, 'empty at first');
    for my $title ($miserables, 'Le Petit Prince', 'Third book') {
        ($status, $ann) = add_book($ann, encode('UTF-8', $title));
        is($status, 200, "added $title");
    }
    is_deeply([ map { $_->[0] } rows($ann) ], [ $miserables, 'Le Petit Prince', 'Third book' ],
              'the form\'s text arrives as typed, in order');

    # The second visitor opens the first book and deletes it.
    my ($s2, $bob) = open_page("$url/Main");
    ($s2, $bob) = follow(row_titled($bob, $miserables)->[3]);
    like($bob, qr{<h1 id="title">\Q$miserables\E</h1>}, 'the other visitor\'s details page');
    my ($delete) = $bob =~ m{<a href="([^"]+)" id="delete">};
    ($s2, $bob) = follow($delete);
    is_deeply([ map { $_->[0] } rows($bob) ], [ 'Le Petit Prince', 'Third book' ], 'deleted, for everyone');

    # The first visitor still has the page with three rows; the second row's toggle is the one
    # next to "Le Petit Prince", now the first row of the list.
    my ($log, $s1, $after) = $server->logged_by(sub { follow(row_titled($ann, 'Le Petit Prince')->[2]) });
    is($s1, 200, 'the toggle shown next to "Le Petit Prince"');
    is_deeply([ map { [ $_->[0], $_->[1] ] } rows($after) ], [ [ 'Le Petit Prince', 1 ], [ 'Third book', 0 ] ],
              'toggled "Le Petit Prince", not the book now at that place')
        or diag($after);

    # The first row of the old page is a book that is gone: the action sees that row, not the
    # one now first, and says so.
    ($s1, $after) = follow(row_titled($ann, $miserables)->[2]);
    is($s1, 200, 'the toggle of the deleted book');
    like($after, qr{<p id="notice">&quot;\Q$miserables\E&quot; is no longer on the list\.</p>},
         'the page says the book is gone');
    is_deeply([ map { [ $_->[0], $_->[1] ] } rows($after) ], [ [ 'Le Petit Prince', 1 ], [ 'Third book', 0 ] ],
              'and nothing else changed');

    # The third row of the old page, with the index past the end of the list as it is now.
    ($s1, $after) = follow(row_titled($ann, 'Third book')->[2]);
    is_deeply([ map { [ $_->[0], $_->[1] ] } rows($after) ], [ [ 'Le Petit Prince', 1 ], [ 'Third book', 1 ] ],
              'a row whose place is now past the end still reaches its book');
    unlike($server->errors, qr/request \S+ failed/, 'no request failed');
};

subtest 'the session\'s counter goes on through actions and the details page, per visitor' => sub {
    my ($status, $page) = open_page("$url/Main");
    is(seen($page), 1, 'a new visit starts at 1');
    ($status, $page) = follow(row_titled($page, 'Third book')->[3]);
    like($page, qr{<p id="state">Read</p>}, 'the details page of a read book');
    my ($back) = $page =~ m{<a href="([^"]+)" id="back">};
    ($status, $page) = follow($back);
    is($status, 200, 'back to the list');
    is(seen($page), 3, 'back keeps the session: the list, the details, the list');
    my ($other_status, $other) = open_page("$url/Main");
    is(seen($other), 1, 'another visitor counts their own');
};

subtest 'a page that dies: 500 with a request id, the log says what failed' => sub {
    my ($status, $page) = open_page("$url/Main");
    my ($dies) = $page =~ m{<a href="([^"]+)" id="dies">};
    my ($session) = $dies =~ m{/Reading/Main/([0-9a-f]{32})/};
    my ($log, $s, $failed) = $server->logged_by(sub { follow($dies) });
    is($s, 500, 'the page that dies answers 500');
    my ($id) = $failed =~ /The request failed\. Request id: ([0-9a-f]{12})\./;
    ok($id, 'with a request id') or diag($failed);
    unlike($failed, qr/Perl Error|QF|VL[A-Z]|died on purpose/, 'no class, exception or reason on the page');
    like($log, qr{request \Q$id\E failed: GET /Reading/Dies/\Q${\ substr($session, 0, 8)}\E\.\.\./\d+, page Dies, session \Q${\ substr($session, 0, 8)}\E\.\.\.: Perl Error: .*died on purpose},
         'the log line: id, method, URL, page, session and the message') or diag($log);
    unlike($log, qr/\Q$session\E/, 'the session id itself stays out of the log');
    ($status) = $server->get("$url/Main");
    is($status, 200, 'the server answers the next request');
};

subtest 'values without text fail naming key and kind; text is always UTF-8' => sub {
    for my $case (
        [ glob    => 'a glob' ],
        [ globref => 'a glob reference' ],
        [ code    => 'a code reference' ],
        [ scalar  => 'a scalar reference' ],
        [ app     => 'the application object' ],
        [ object  => 'a Reading::Thing object' ],
    ) {
        my ($kind, $words) = @$case;
        my ($log, $status, $page) = $server->logged_by(sub { open_page("$url/Odd?kind=$kind") });
        is($status, 500, "$kind: 500");
        unlike($page, qr/0x[0-9a-f]+|\Q$app\E|GLOB|CODE|SCALAR|HASH|QF|VL[A-Z]/, "$kind: no address, path, class or Perl text on the page");
        like($log, qr/%\[show thing\]: "thing" is \Q$words\E, which has no text to show/, "$kind: the log names key and kind")
            or diag($log);
        unlike($log, qr/\(0x[0-9a-f]+\)/, "$kind: and no address");
    }
    my ($status, $page) = open_page("$url/Odd?kind=plain");
    like($page, qr{<p id="shown">café ✓</p>}, 'text beyond ASCII as it is');
    my ($status2, $bytes) = $server->get("$url/Odd?kind=surrogate");
    is($status2, 200, 'a lone surrogate');
    ok(utf8::decode(my $copy = $bytes), 'the page is valid UTF-8');
    like(decode('UTF-8', $bytes), qr{<p id="shown">a\x{FFFD}b</p>}, 'the surrogate became one U+FFFD');

    ($status, $page) = open_page("$url/Main");
    ($status, $page) = add_book($page, "bad \xff\xfe bytes \x80 " . encode("UTF-8", "✓"));
    ok(row_titled($page, "bad \x{FFFD}\x{FFFD} bytes \x{FFFD} ✓"), 'bytes of a field that are not UTF-8 became U+FFFD')
        or diag(join "\n", map { $_->[0] } rows($page));
};

subtest 'a repetition over what is not a list says what it got, in Perl\'s words' => sub {
    my ($status, $page) = open_page("$url/Odd?kind=array");
    like($page, qr{<ul id="rows"><li>x</li><li>y</li></ul>}, 'an array reference is walked');
    for my $case ([ hash => 'a hash reference' ], [ string => 'a string' ]) {
        my ($kind, $words) = @$case;
        my ($log, $s) = $server->logged_by(sub { open_page("$url/Odd?kind=$kind") });
        is($s, 500, "$kind: 500");
        like($log, qr/the repetition over "rows" needs an array reference, not \Q$words\E/, "$kind: named in Perl's terms")
            or diag($log);
        unlike($log, qr/NS\w+Dictionary|NS\w*String/, "$kind: no class names");
    }
};

subtest 'a HEAD of a page shown changes nothing of the rows its links act on' => sub {
    my ($status, $ann) = open_page("$url/Main");
    my @titles = map { $_->[0] } rows($ann);
    my ($first, $second) = @titles;
    ok(defined $second, 'a list of two books or more') or return;
    my ($kept) = row_titled($ann, $second)->[2] =~ m{^(.*)/[^/]+$};
    my $was_read = row_titled($ann, $second)->[1];

    my ($s2, $bob) = open_page("$url/Main");
    ($s2, $bob) = follow(row_titled($bob, $first)->[3]);
    my ($delete) = $bob =~ m{<a href="([^"]+)" id="delete">};
    follow($delete);

    my ($host) = $url =~ m{^(http://[^/]+)};
    is(HTTP::Tiny->new->head("$host$kept")->{status}, 200, 'a HEAD of the first visitor\'s page');
    my ($s1, $after) = follow(row_titled($ann, $second)->[2]);
    is(row_titled($after, $second)->[1], $was_read ? 0 : 1, "the toggle next to \"$second\" toggled it");
};

subtest 'a session keeps the rows of its newest pages, not a long list over and over' => sub {
    my $link_to = sub { my ($html, $n) = @_; return $html =~ m{<a href="([^"]+)">\Q$n\E</a>} ? $1 : undef };
    my ($status, $first) = open_page("$url/Long");
    is($status, 200, 'a list of 60,000 rows with a link each');
    my ($s2, $second) = follow($link_to->($first, 7));
    like($second, qr{<p id="picked">7</p>}, 'the row picked, on the page shown again (60,000 more rows kept)');
    my ($log, $s3, $third) = $server->logged_by(sub { follow($link_to->($first, 8)) });
    like($third, qr{<p id="picked">7</p>}, 'beyond the bound, the oldest page\'s rows were given up: nothing ran');
    like($log, qr/no element [\d.]+ was shown on page Long; nothing ran/, 'and the log says so');
    my ($s4, $fourth) = follow($link_to->($third, 9));
    like($fourth, qr{<p id="picked">9</p>}, 'the newest page\'s rows always work');
};

subtest 'every shape of list: a link acts on the row shown after another visitor removed the first' => sub {
    my $link_to = sub { my ($html, $label) = @_; return $html =~ m{<a href="([^"]+)">\Q$label\E</a>} ? $1 : undef };
    # kind => the labels shown, then the row picked by each label's link after the first row went
    my @cases = (
        [ refs    => [qw(a b c)] ],
        [ strings => [qw(a b c)] ],
        [ holes   => [qw(undef b c undef e)] ],
        [ tied    => [qw(a b c)] ],
        [ held    => [qw(a b c)] ],
    );
    my $before = length $server->errors;
    for my $case (@cases) {
        my ($kind, $labels) = @$case;
        my ($status, $ann) = open_page("$url/Shapes?kind=$kind&new=1");
        is_deeply([ $ann =~ m{<a href="[^"]+">([^<]*)</a>}g ], $labels, "$kind: the rows shown") or next;
        my ($s2, $bob) = open_page("$url/Shapes?kind=$kind&drop=1");
        is(scalar(() = $bob =~ m{<a href}g), @$labels - 1, "$kind: another visitor's page has one row less");
        for my $label ($labels->[1], $labels->[-1]) {
            my ($s1, $after) = follow($link_to->($ann, $label));
            like($after, qr{<p id="picked">\Q$label\E</p>}, "$kind: the link next to $label picked $label");
        }
        if ($kind eq 'holes') {
            my ($s1, $after) = follow($ann =~ m{<a href="([^"]+)">undef</a>} ? $1 : undef);
            like($after, qr{<p id="picked">undef</p>}, "$kind: the hole's link picked the hole");
        }
    }
    unlike(substr($server->errors, $before), qr/request \S+ failed|nothing ran/, 'no request failed, every link ran');
};

is($server->stop, 0, 'the server ran until stopped');
done_testing;
