# vantleperl is a drop-in perl: the same command line gives the same exit status, standard
# output and standard error as Debian's perl, Debian's XS modules included.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use POSIX ();

my $vantleperl = $ENV{VANTLE_PERL} // $^X;
my $perl = '/usr/bin/perl';
plan skip_all => "no $perl to compare with" unless -x $perl;

my $dir = tempdir(CLEANUP => 1);
sub write_file { my ($name, $text) = @_; open my $fh, '>', "$dir/$name" or die $!; print $fh $text; close $fh; "$dir/$name" }

my $script = write_file('args.pl', <<'PL');
print "script $0\n";
print "arg <$_>\n" for @ARGV;
exit scalar @ARGV;
PL
write_file('Probe.pm', "package Probe; sub hello { 'hello from Probe' } 1;\n");
my $dbm = "$dir/dbm";

my $have_json = system($perl, '-MJSON::XS', '-e', '1') == 0;

# [name, argv, stdin, env]
my @cases = (
    ['print',             ['-e', 'print "hello\n"']],
    ['@ARGV',             ['-e', 'print join("|", @ARGV), "\n"', 'a', 'b c', '', '-x']],
    ['script and args',   [$script, 'one', 'two']],
    ['exit status',       ['-e', 'exit 3']],
    ['exit in BEGIN',     ['-e', 'END { print "end\n" } BEGIN { exit 4 }']],
    ['END sets $?',       ['-e', 'END { $? = 7 }']],
    ['die with newline',  ['-e', 'die "boom\n"']],
    ['die with location', ['-e', 'die "boom"']],
    ['die takes $!',      ['-e', '$! = 5; die "errno\n"']],
    ['die object',        ['-e', 'eval { die { code => 7 } }; print "code $@->{code}\n"; exit $@->{code}']],
    ['__DIE__ handler',   ['-e', '$SIG{__DIE__} = sub { print STDERR "handler: $_[0]" }; die "late\n"']],
    ['syntax error',      ['-e', 'print "never\n"; sub (']],
    ['strict at compile', ['-Mstrict', '-e', '$x = 1; print "never\n"']],
    ['-w warnings',       ['-w', '-e', 'my $x; print $x + 1, "\n"']],
    ['warn',              ['-e', 'warn "careful\n"; print STDERR "err\n"; print "out\n"']],
    ['-I and -M',         ['-I', $dir, '-MProbe', '-e', 'print Probe::hello(), "\n"']],
    ['-E say',            ['-E', 'say "said"']],
    ['-c',                ['-c', '-e', 'print "never\n"']],
    ['-v',                ['-v']],
    ['unknown switch',    ['-Z', '-e', '1']],
    ['missing script',    ["$dir/no-such-script.pl"]],
    ['%ENV',              ['-e', 'print "$ENV{VANTLE_PROBE}\n"'], undef, {VANTLE_PROBE => 'probe value'}],
    ['stdin',             ['-ne', 'print "got $_" if /b/'], "a\nb\nabc\n"],
    ['script on stdin',   ['-', 'x'], "print qq(stdin script @ARGV\\n);\n"],
    ['signal',            ['-e', 'kill "TERM", $$; sleep 5']],
    ['POSIX',             ['-MPOSIX=floor,strtol', '-e', 'print floor(-2.5), " ", (strtol("ff", 16))[0], "\n"']],
    ['Socket',            ['-MSocket', '-e', 'print inet_ntoa(inet_aton("127.0.0.1")), " ", AF_INET, "\n"']],
    ['Fcntl',             ['-MFcntl=:flock,:mode', '-e', 'print LOCK_EX, " ", S_ISDIR((stat "/")[2]) ? "dir" : "no", "\n"']],
    ['SDBM_File',         ['-MFcntl', '-MSDBM_File', '-e',
                           "tie my %h, 'SDBM_File', '$dbm', O_RDWR|O_CREAT, 0644 or die \$!; \$h{k} = 'v'; untie %h;"
                           . "tie my %g, 'SDBM_File', '$dbm', O_RDONLY, 0 or die \$!; print \$g{k}, \"\\n\""]],
    ['List::Util',        ['-MList::Util=sum,max,first', '-e', 'print sum(1..10), " ", max(3,9,2), " ", first { $_ > 3 } 1..9; print "\n"']],
    ['Data::Dumper XS',   ['-MData::Dumper', '-e', '$Data::Dumper::Useqq = 1; $Data::Dumper::Sortkeys = 1; print Dumper({a => [1, "x\n"]})']],
    ($have_json ? (
    ['JSON::XS',          ['-MJSON::XS', '-e', 'print JSON::XS->new->canonical->encode(decode_json(q({"b":[1,2.5,"x"],"a":null}))), "\n"']],
    ) : ()),
);

# Runs a command; answers its wait status, standard output and standard error.
sub run {
    my ($argv, $stdin, $env) = @_;
    my ($out, $err, $in) = map { "$dir/$_" } qw(out err in);
    write_file('in', $stdin // '');
    my $pid = fork // die "fork: $!";
    if ($pid == 0) {
        open STDIN, '<', $in or POSIX::_exit(120);
        open STDOUT, '>', $out or POSIX::_exit(121);
        open STDERR, '>', $err or POSIX::_exit(122);
        @ENV{keys %$env} = values %$env if $env;
        exec @$argv or POSIX::_exit(123);
    }
    waitpid $pid, 0;
    my $status = $?;
    local $/;
    open my $o, '<', $out or die; open my $e, '<', $err or die;
    return ($status, scalar <$o>, scalar <$e>);
}

for my $case (@cases) {
    my ($name, $argv, $stdin, $env) = @$case;
    unlink $dbm . '.pag', $dbm . '.dir';
    my @want = run([$perl, @$argv], $stdin, $env);
    unlink $dbm . '.pag', $dbm . '.dir';
    my @got = run([$vantleperl, @$argv], $stdin, $env);
    # The version text names the binary's build details only through perl's own banner.
    is($got[0], $want[0], "$name: wait status") or diag "stderr: $got[2]";
    is($got[1], $want[1], "$name: stdout");
    is($got[2], $want[2], "$name: stderr");
}

done_testing;
