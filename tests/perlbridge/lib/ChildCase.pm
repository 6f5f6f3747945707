package ChildCase;

# Cases that may crash the interpreter, each run in a vantleperl of its own.
#
#   use ChildCase qw(run_cases);
#   run_cases($prelude, [$name, $code, $expected], ...);
#
# A case's code runs after the prelude in a fresh child ($ENV{VANTLE_PERL} -e). It passes when
# the child ends by itself with status 0 (no signal: no crash, no sanitizer abort, no alarm),
# nothing on its standard error is a sanitizer's report, and what it printed is $expected: a
# string (exactly) or a qr// pattern. The children inherit the environment (the sanitizer's
# options included).
#
# In the children, `use ChildCase qw(answer)` gives answer { ... }: what the block answers
# ("undef" for undef), or "died: " and the message of its death without the place.

use strict;
use warnings;
use File::Temp qw(tempdir);
use POSIX ();
use Test::More;

use Exporter 'import';
our @EXPORT_OK = qw(run_cases run_child answer);

# A child that runs longer than this is taken for one that hangs.
our $ALARM = 180;

sub answer(&) {
    my ($block) = @_;
    my $value = eval { my $v = $block->(); defined $v ? "$v" : 'undef' };
    return $value if defined $value;
    (my $message = $@) =~ s/ at \S+ line \d+\.\n\z//;
    return "died: $message";
}

# {status, signal, out, err} of a child running the code.
sub run_child {
    my ($code) = @_;
    my $dir = tempdir(CLEANUP => 1);
    my ($out, $err) = ("$dir/out", "$dir/err");
    my $pid = fork // die "ChildCase: fork: $!\n";
    if ($pid == 0) {
        open STDOUT, '>', $out or POSIX::_exit(120);
        open STDERR, '>', $err or POSIX::_exit(121);
        exec($ENV{VANTLE_PERL} // $^X, '-e', "alarm $ALARM;\n$code") or POSIX::_exit(122);
    }
    waitpid $pid, 0;
    my $wait = $?;
    my $read = sub { open my $fh, '<', $_[0] or return ''; local $/; my $t = <$fh>; $t // '' };
    return {status => $wait >> 8, signal => $wait & 127, out => $read->($out), err => $read->($err)};
}

sub run_cases {
    my ($prelude, @cases) = @_;
    for my $case (@cases) {
        my ($name, $code, $expected) = @$case;
        my $r = run_child("$prelude\n$code");
        my $ended = !$r->{signal} && $r->{status} == 0 && $r->{err} !~ /Sanitizer|runtime error:/;
        ok($ended, "$name: ends by itself") or diag("signal $r->{signal}, status $r->{status}\n$r->{err}");
        if (ref $expected) {
            like($r->{out}, $expected, "$name: answer");
        } else {
            is($r->{out}, $expected, "$name: answer");
        }
    }
}

1;
