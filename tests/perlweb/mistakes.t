# Mistakes of an author that once failed silently, end to end: vantleperl serves
# tests/perlweb/mistakes-app (copied, with the file kinds made here) on 127.0.0.1. Each such
# request fails alone with 500 and a log line naming what was wrong; the server goes on.
use strict;
use warnings;
use File::Temp qw(tempdir);
use POSIX qw(mkfifo);
use Test::More;
use DemoServer;
use WebTest qw(link_of write_file fails_alone);

my $source = "$ENV{VANTLE_SOURCE_DIR}/tests/perlweb";
my $dir = tempdir(CLEANUP => 1);
system('cp', '-R', "$source/mistakes-app/Mistakes", $dir) == 0 or die "cp: $?";
my $app = "$dir/Mistakes";

# Pages whose template or code is not a readable regular file.
sub page_dir {
    my ($name, %with) = @_;
    mkdir "$app/$name.vl" or die "$name: $!";
    write_file("$app/$name.vl/$name.html", "<p>$name</p>\n") if $with{template};
    write_file("$app/$name.vl/$name.pl", "package Mistakes::$name;\n'Mistakes::$name';\n") if $with{code};
}
page_dir('FifoTemplate', code => 1);
mkfifo("$app/FifoTemplate.vl/FifoTemplate.html", 0600) or die "mkfifo: $!";
page_dir('DirTemplate', code => 1);
mkdir "$app/DirTemplate.vl/DirTemplate.html" or die $!;
page_dir('NoTemplate', code => 1);
page_dir('FifoCode', template => 1);
mkfifo("$app/FifoCode.vl/FifoCode.pl", 0600) or die "mkfifo: $!";
page_dir('DirCode', template => 1);
mkdir "$app/DirCode.vl/DirCode.pl" or die $!;
page_dir('Doomed', template => 1, code => 1);

my $server = DemoServer->start("$source/mistakes-app/serve.pl", $app, 0);
my $url = $server->url;

subtest 'pageWithName of a page that does not exist dies naming it' => sub {
    my ($status, $page) = $server->get("$url/Typo");
    fails_alone($server, 'a misspelled page name', link_of($page, 'go'),
        qr{Perl Error: pageWithName: there is no page "Mian" at \S+/Typo\.vl/Typo\.pl line 5\.});
};

subtest 'an action answers a page or undef' => sub {
    my ($status, $page) = $server->get("$url/Answers");
    is($status, 200, 'the page of the actions');
    my $file = qr{page Answers \(\S+/Answers\.vl/Answers\.pl\)};
    my @refused = (
        [text        => qr/the string "Main"/],
        [number      => qr/the number 3/],
        [hash        => qr/a hash/],
        [application => qr/the application/],
        [session     => qr/the session/],
    );
    for my $case (@refused) {
        my ($action, $what) = @$case;
        fails_alone($server, "an action answering $action", link_of($page, $action),
            qr/VLKeyValueException: the action "$action" of $file answered $what, not a page/);
    }
    my ($stay, undef, $address) = $server->act(link_of($page, 'stay'));
    is($stay, 200, 'undef stays on the page');
    like($address, qr{/Answers/}, 'its own page');
    my ($moved, $shown) = $server->act(link_of($page, 'page'));
    like($shown, qr/still serving/, 'a page answered is shown');
};

subtest 'a page without code fails on a key nothing set' => sub {
    fails_alone($server, 'a misspelled key', "$url/Bare",
        qr/VLKeyValueException: valueForKey: no value for "titel" in page Bare: nothing set it/);
    my ($status, $page) = $server->get("$url/BareFields");
    is($status, 200, 'the keys its template sets and the session keys are known');
    like($page, qr{<p id="user">\[\]</p>}, 'an unset session key is empty');
};

subtest 'a template or Perl file that is not a regular file fails naming it, never blocking' => sub {
    my @cases = (
        ['a FIFO as template', 'FifoTemplate', qr{\S+/FifoTemplate\.html: the template is not a regular file}],
        ['a directory as template', 'DirTemplate', qr{\S+/DirTemplate\.html: the template is a directory, not a file}],
        ['a page without its template', 'NoTemplate', qr{\S+/NoTemplate\.html: the page has no template file}],
        ['a FIFO as Perl file', 'FifoCode', qr{\S+/FifoCode\.pl is not a regular file}],
        ['a directory as Perl file', 'DirCode', qr{\S+/DirCode\.pl is a directory}],
    );
    fails_alone($server, $_->[0], "$url/$_->[1]", $_->[2]) for @cases;

    my ($status, $page) = $server->get("$url/Doomed");
    is($status, 200, 'a page');
    unlink "$app/Doomed.vl/Doomed.html" or die $!;
    fails_alone($server, 'its template deleted', "$url/Doomed", qr{\S+/Doomed\.html: the page has no template file});
};

# Last: the server stops.
subtest 'exit in a page method stops the server as SIGTERM does, saying where' => sub {
    my ($status, $page) = $server->get("$url/Quit");
    my ($log, $answer) = $server->logged_by(sub { $server->get(link_of($page, 'quit')) });
    is($answer, 500, 'the request that called exit fails');
    like($log, qr{exit called at \S+/Quit\.vl/Quit\.pl line 6: the server stops}, 'the log says where');
    is($server->wait_for_end(10), 0, 'the server stops, as on SIGTERM');
};

done_testing;
