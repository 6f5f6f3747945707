# File names are data, never code: a name with a line break, a double quote or another control
# character, handed to Quillet::SOURCE or met as an application's directory, names the file in
# messages (those characters shown as "?") and runs nothing of itself. Each case in a child
# process.
use strict;
use warnings;
no warnings 'once';
use Test::More;
use File::Temp qw(tempdir);
use Isolated;
use WebTest qw(write_file);
# the runtime's banner is no part of the test's output
BEGIN { open my $out, '>&', \*STDOUT or die; open STDOUT, '>', '/dev/null' or die; require Vantle; open STDOUT, '>&', $out or die }

my $pool = NSAutoreleasePool->new;
my $dir = tempdir(CLEANUP => 1);
# A name that is Perl code after its line break: it dies when it runs.
my $code_name = qq{script\ndie "THE NAME RAN\\n";#.pl};

my @cases = (
    (map {
        my ($label, $name) = @$_;
        ["Quillet::SOURCE of a name with $label", sub { Quillet::SOURCE(write_file("$dir/$name", "6 * 7;\n")) },
         'value: 42']
    } ['a line break and code', $code_name], ['double quotes', qq{a "quoted" name.pl}],
      ['a tab and a carriage return', "tab\tand\rreturn.pl"]),
    ['the file named in messages', sub {
        Quillet::SOURCE(write_file("$dir/$code_name", "1;\ndie 'boom';\n"));
    }, qr/\Adied: boom at \S+\/script\?die \?THE NAME RAN\\n\?;#\.pl line 2\.\n\z/],
    ['an application in a directory named with code', sub {
        my $app_dir = "$dir/app $code_name";
        mkdir $app_dir or die "$app_dir: $!";
        write_file("$app_dir/Application.pl", "package NamedApp; sub which { 'the package ran' } 'NamedApp';\n");
        Vantle::kludge_argv($0, '--dir', $app_dir, '--port', 0);
        my $app = QFVantleApplication->alloc->init;
        $app->awake;
        $app->valueForKey_('which');
    }, 'value: the package ran'],
);
for my $c (@cases) {
    my ($label, $code, $want) = @$c;
    like(Isolated::outcome($code), ref $want ? $want : qr/\A\Q$want\E\z/, $label);
}

done_testing();
