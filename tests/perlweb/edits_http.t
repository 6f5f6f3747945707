# Files edited while the server runs: a copy of tests/perlweb/tasks-app is served, and its
# template and page packages are rewritten between requests. By default the next request sees
# every edit, whatever it does (a new page, a kept page shown again, an action on a page
# written before the edit); with caching => 1 files are read once.
use strict;
use warnings;
use File::Temp qw(tempdir);
use Test::More;
use DemoServer;
use WebTest qw(write_files);

my $source = "$ENV{VANTLE_SOURCE_DIR}/tests/perlweb/tasks-app";

# Rewrites a file of the application as an editor saves it: a new file renamed over the old.
sub edit {
    my ($dir, $name, $from, $to) = @_;
    my $path = "$dir/Tasks/$name";
    open my $in, '<', $path or die "$path: $!";
    my $text = do { local $/; <$in> };
    close $in;
    $text =~ s/\Q$from\E/$to/ or die "$path has no \"$from\"\n";
    write_files($dir, "Tasks/$name.new" => $text);
    rename "$path.new", $path or die "$path: $!";
}

sub add_form {
    my ($html) = @_;
    my ($action) = $html =~ m{<form method="post" action="([^"]+)" id="add">} or return;
    my ($title) = $html =~ m{<input type="text" name="([^"]+)" value="[^"]*" id="title">};
    my ($button) = $html =~ m{<input type="submit" name="([^"]+)" value="Add" id="add-button">};
    return ($action, { $title => 'sweep the floor', $button => 'Add' });
}

my @servers = (
    # options,          edits seen
    [[],                1],
    [[caching => 1],    0],
);
for my $case (@servers) {
    my ($options, $seen) = @$case;
    subtest "edits with options (@$options)" => sub {
        my $dir = tempdir(CLEANUP => 1);
        system('cp', '-R', "$source/Tasks", $dir) == 0 or die "cannot copy the application\n";
        my $server = DemoServer->start("$source/serve.pl", "$dir/Tasks", @$options);
        my $url = $server->url;
        my ($status, $before) = $server->get("$url/Main");
        is($status, 200, 'the list, written before the edits');
        my ($action, $form) = add_form($before);
        (my $kept = $action) =~ s{/[^/]+$}{};
        is(($server->get("$url/Detail"))[0], 200, 'the detail page, read before the edits too');

        edit($dir, 'Main.vl/Main.html', '<h1>Tasks</h1>', '<h1>Things to do</h1>');
        edit($dir, 'Main.vl/Main.pl', 'Tasks::add_task($title,', 'Tasks::add_task("edited: $title",');
        edit($dir, 'Detail.vl/Detail.pl', "sub by { return \$_[0]->task->{by} // '' }",
             "sub by { return 'someone edited' }");

        # The older page's action first: no request in between has made a page of its own.
        my ($added_status, $added) = $server->act($action, $form);
        is($added_status, 200, 'the form of the page written before the edits');
        my ($details) = $added =~ m{<a href="([^"]+)" class="details">};
        my $detail = ($server->act($details))[1];
        my $shown_again = ($server->get($kept))[1];
        my $new_page = ($server->get("$url/Main"))[1];

        my @checks = (
            # what,                                            page,          the edit shows as
            ['the template, for a new page',                    $new_page,     qr{<h1>Things to do</h1>}],
            ['the template, for a kept page shown again',       $shown_again,  qr{<h1>Things to do</h1>}],
            ['the package, for an action on an older page',     $added,        qr{<span class="title">edited: sweep the floor</span>}],
            ['another page\'s package, for a page it makes',    $detail,       qr{added by someone edited}],
        );
        for my $check (@checks) {
            my ($what, $page, $edited) = @$check;
            if ($seen) {
                like($page, $edited, "$what: seen");
            } else {
                unlike($page, $edited, "$what: not read again");
            }
        }
        like($added, qr{sweep the floor}, 'the action ran');
        unlike($server->errors, qr/request \S+ failed/, 'no request failed') or diag($server->errors);
    };
}

done_testing;
