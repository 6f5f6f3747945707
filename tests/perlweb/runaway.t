# Author code that recurses without end through the runtime, and templates nested without end:
# each case is served by a child server (sanitized in the sanitized tree). The request fails
# with 500, one log line names the page or method, the file and line and the limit, and the
# server answers the next request.
use strict;
use warnings;
use File::Temp qw(tempdir);
use Test::More;
use DemoServer;
use WebTest qw(link_of write_file fails_alone);

my $source = "$ENV{VANTLE_SOURCE_DIR}/tests/perlweb";
my $dir = tempdir(CLEANUP => 1);
system('cp', '-R', "$source/runaway-app/Runaway", $dir) == 0 or die "cp: $?";
my $app = "$dir/Runaway";

# Templates nested $depth deep with each element that has a body, on pages whose code gives
# what they ask for: Deep_<kind>_<depth>.
my %opening = (
    if   => '%[if yes]',
    each => '%[each list as item]',
    link => '%[link go]',
    form => '%[form go]',
);
for my $kind (sort keys %opening) {
    for my $depth (200, 201, 20_000) {
        my $name = "Deep_${kind}_$depth";
        mkdir "$app/$name.vl" or die "$name: $!";
        write_file("$app/$name.vl/$name.html", $opening{$kind} x $depth . "<p id=\"core\">core</p>" . '%[end]' x $depth);
        write_file("$app/$name.vl/$name.pl",
            "package Runaway::$name;\nsub yes { 1 }\nsub list { [1] }\nsub go { undef }\n'Runaway::$name';\n");
    }
}

my $server = DemoServer->start("$source/mistakes-app/serve.pl", $app, 0);
my $url = $server->url;

subtest 'recursion through the runtime' => sub {
    my @cases = (
        ['a page whose awake asks for itself', "$url/Self",
         qr{page Self asked for while making 32 pages, one inside the other \(the limit\) at \S+/Self\.vl/Self\.pl line 5\.}],
        ['a key of the page read through its controller', "$url/KeyLoop",
         qr{method title of Runaway::KeyLoop called with 100 calls into Perl open, one inside the other \(the limit\) at \S+/KeyLoop\.pl line 6\.}],
        ['a key of the application read through the application', "$url/AppLoop",
         qr{method loop of Runaway called with 100 calls into Perl open.* at \S+/Runaway/Application\.pl line 8\.}],
        ['a response hook that writes the response', "$url/HookLoop",
         qr{method willGenerateResponseInContext of Runaway::HookLoop called with 100 calls into Perl open.* at \S+/HookLoop\.pl line 7\.}],
        ['an awake that wakes its page', "$url/AwakeLoop",
         qr{method awake of Runaway::AwakeLoop called with 100 calls into Perl open.* at \S+/AwakeLoop\.pl line 5\.}],
    );
    fails_alone($server, @$_) for @cases;
    my ($status, $page) = $server->get("$url/ActLoop");
    is($status, 200, 'the page of an action that runs the action again');
    fails_alone($server, 'an action that runs the action again', link_of($page, 'go'),
        qr{method go of Runaway::ActLoop called with 100 calls into Perl open.* at \S+/ActLoop\.pl line 7\.});
    # The error passed up through every level is named once, not once per level.
    my ($log) = $server->logged_by(sub { $server->get("$url/KeyLoop") });
    unlike($log, qr/(?:\[NSException Perl Error\]: ){2}/, 'the error is named once');
};

subtest 'templates nested past the limit' => sub {
    for my $kind (sort keys %opening) {
        my ($status, $page) = $server->get("$url/Deep_${kind}_200");
        is($status, 200, "%[$kind] 200 deep: served");
        like($page, qr{<p id="core">core</p>}, "%[$kind] 200 deep: to its core");
        for my $depth (201, 20_000) {
            fails_alone($server, "%[$kind] $depth deep", "$url/Deep_${kind}_$depth",
                qr{VLTemplateException: \S+/Deep_${kind}_$depth\.html: line 1: %\[$kind\] nests deeper than the limit of 200 open elements});
        }
    }
};

done_testing;
