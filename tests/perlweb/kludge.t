# Messages from Perl to the framework's own scripted components: the message hook sends a
# script method with object arguments itself (a framework exception then reads as its reason
# alone); everything else goes the core's usual way (the exception's name and reason).
use strict;
use warnings;
use Test::More;
use WebTest qw(run_perl);

my ($status, $out, $err) = run_perl(<<'CODE');
use Vantle; use Fixtures; Fixtures::load();
my $pool = NSAutoreleasePool->new;
my $script = WebScriptStub->new;
my %receivers = (scripted => VLScriptedController->new, subclass => WebScriptedSub->new);
$_->setScriptObject_($script) for values %receivers;
for my $kind (sort keys %receivers) {
    my $c = $receivers{$kind};
    print "$kind join: ", $c->join_with_("a", "b"), "\n";
    print "$kind twice: ", $c->twice_(21), "\n";
    print "$kind fail: ", (eval { $c->fail_("x"); 'no error' } // $@ =~ s/ at -e line \d+\.\n//r), "\n";
}
$receivers{scripted}->scriptVariables->setObject_forKey_("v", "k");
print "keys: @{ $receivers{scripted}->allHashKeys }\n";
CODE
is($status, 0, 'status') or diag($err);
my @cases = (
    ['scripted join: a+b', 'a script method with object arguments'],
    ['scripted twice: 42', 'a number argument'],
    ['scripted fail: the script said no', 'a framework exception inside the hook\'s send: its reason'],
    ['subclass join: a+b', 'a subclass: the core\'s send'],
    ['subclass fail: [NSException ScriptFailure]: the script said no', 'the core reports name and reason'],
    ['keys: k', 'allHashKeys: the script variables'],
);
like($out, qr/^\Q$_->[0]\E$/m, $_->[1]) for @cases;

done_testing;
