# File names are data, never code: a name with a line break, a double quote or another control
# character, handed to Quillet::SOURCE or met as an application's directory, names the file in
# messages (those characters shown as "?") and runs nothing of itself. Each case in a vantleperl
# of its own.
use strict;
use warnings;
use Test::More;
use ChildCase qw(run_cases);

my $prelude = <<'PERL';
use strict; use warnings; no warnings 'once';
# the runtime's banner is not part of any answer
BEGIN { open my $out, '>&', \*STDOUT or die; open STDOUT, '>', '/dev/null' or die; require Vantle; open STDOUT, '>&', $out or die }
use ChildCase qw(answer);
use File::Temp qw(tempdir);
my $pool = NSAutoreleasePool->new;
my $dir = tempdir(CLEANUP => 1);
# A name that is Perl code after its line break: it prints when it runs.
my $code_name = qq{script\nprint "THE NAME RAN\\n";#.pl};
sub write_file { my ($path, $text) = @_; open my $fh, '>', $path or die "$path: $!"; print {$fh} $text; close $fh; $path }
PERL

run_cases($prelude,
    ['Quillet::SOURCE of names that are not plain', <<'PERL', "42\n42\n42\n"],
for my $name ($code_name, qq{a "quoted" name.pl}, "tab\tand\rreturn.pl") {
    print answer { Quillet::SOURCE(write_file("$dir/$name", "6 * 7;\n")) }, "\n";
}
PERL
    ['the file named in messages', <<'PERL', qr/\Adied: boom at \S+\/script\?print \?THE NAME RAN\\n\?;#\.pl line 2\.\n\n\z/],
print answer { Quillet::SOURCE(write_file("$dir/$code_name", "1;\ndie 'boom';\n")) }, "\n";
PERL
    ['an application in a directory named with code', <<'PERL', "the package ran\n"],
my $app_dir = "$dir/$code_name";
mkdir $app_dir or die "$app_dir: $!";
write_file("$app_dir/Application.pl", "package NamedApp; sub which { 'the package ran' } 'NamedApp';\n");
Vantle::kludge_argv($0, '--dir', $app_dir, '--port', 0);
my $app = QFVantleApplication->alloc->init;
$app->awake;
print $app->valueForKey_('which'), "\n";
PERL
);

done_testing();
