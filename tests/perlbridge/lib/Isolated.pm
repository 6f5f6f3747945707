package Isolated;

# Runs a case in a child process, so that a fault ends that case alone and shows as its
# outcome instead of ending the test script:
#
#   is(Isolated::outcome(sub { ... }), 'value: 42', 'label');
#
# The outcome is "value: " and what the code answered ("undef" for undef), "died: " and its
# Perl death without " at FILE line N.", or how the child ended otherwise ("signal N",
# "exit N"; a sanitizer report ends it so). The child leaves with POSIX::_exit: no END block
# or destructor of the parent's runs twice.

use strict;
use warnings;
use POSIX ();

sub outcome {
    my ($code) = @_;
    pipe(my $reader, my $writer) or die "Isolated: pipe: $!\n";
    my $pid = fork // die "Isolated: fork: $!\n";
    if (!$pid) {
        close $reader;
        my $answer = eval { my $value = $code->(); 'value: ' . ($value // 'undef') };
        $answer //= 'died: ' . ($@ =~ s/ at \S+ line \d+\.\n\z//r);
        print {$writer} $answer;
        close $writer;
        POSIX::_exit(0);
    }
    close $writer;
    my $answer = do { local $/; <$reader> };
    close $reader;
    waitpid($pid, 0);
    return "signal " . ($? & 127) if $? & 127;
    return "exit " . ($? >> 8) if $? >> 8;
    return $answer // '';
}

1;
