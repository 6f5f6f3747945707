# A file-level `my` variable of a page's Perl file or of Application.pl is seen by the file's
# subs as under `do FILE`, with caching on and off: the page shows what the same subs answer
# after Perl's own `do FILE` of the file. Such a variable is set once per compilation of the
# file (it keeps its value across requests, and a changed file sets it again); the top-level
# code still runs at every evaluation.
use strict;
use warnings;
use File::Temp qw(tempdir);
use Test::More;
use DemoServer;

my $source = "$ENV{VANTLE_SOURCE_DIR}/tests/perlweb";

# What Perl itself answers for the page's subs after `do FILE`.
sub under_do_file {
    my ($file) = @_;
    my $package = do $file;
    die "do $file: ", $@ || $! unless $package;
    no strict 'refs';
    return &{"${package}::summary"}();
}

sub shown {
    my ($page, $id) = @_;
    return $page =~ m{<p id="$id">([^<]*)</p>} ? $1 : undef;
}

for my $caching (0, 1) {
    subtest "caching $caching" => sub {
        my $dir = tempdir(CLEANUP => 1);
        system('cp', '-R', "$source/lexicals-app/Lexicals", $dir) == 0 or die "cp: $?";
        my $app = "$dir/Lexicals";
        my $file = "$app/Show.vl/Show.pl";
        my $expected = under_do_file($file);
        is($expected, 'hi|6|one|HI', 'what `do FILE` gives');

        my $server = DemoServer->start("$source/mistakes-app/serve.pl", $app, 0, $caching);
        my $url = $server->url;
        my ($status, $page) = $server->get("$url/Show");
        is($status, 200, 'the page') or diag($server->errors);
        is(shown($page, 'summary'), $expected, 'its subs see the file\'s lexicals as under do FILE');
        is(shown($page, 'application'), 'hello from the application', 'and so do those of Application.pl');
        my $evaluations = shown($page, 'evaluations');
        is(shown($page, 'tick'), 1, 'a lexical the subs change');

        ($status, $page) = $server->get("$url/Show");
        is(shown($page, 'summary'), $expected, 'the next request');
        is(shown($page, 'tick'), 2, 'the lexical keeps its value between requests');
        is(shown($page, 'evaluations'), $evaluations + 1, 'Application.pl\'s top-level code ran once more');
        is(shown($page, 'application'), 'hello from the application', 'its lexical is still seen');

        # A changed file is compiled again (with caching off): its lexicals are set again.
        open my $in, '<', $file or die $!;
        my $text = do { local $/; <$in> };
        close $in;
        $text =~ s/'hi'/'hi again'/ or die;
        open my $out, '>', $file or die $!;
        print $out $text;
        close $out;
        utime undef, undef, $file;
        ($status, $page) = $server->get("$url/Show");
        if ($caching) {
            is(shown($page, 'summary'), $expected, 'with caching the file is not read again');
        } else {
            is(shown($page, 'summary'), 'hi again|6|one|HI AGAIN', 'the changed file\'s lexicals');
            is(shown($page, 'tick'), 1, 'set again by the new compilation');
        }
        unlike($server->errors, qr/is not available|will not stay shared|redefined/, 'Perl warned of nothing');
    };
}

done_testing;
