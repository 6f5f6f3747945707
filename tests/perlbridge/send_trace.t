# The send trace (message_trace on), byte for byte: the run level, the receiver, the selector,
# the arguments, and the result line, also for nil receivers, failures and nested sends.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);

my $dir = tempdir(CLEANUP => 1);

# Runs a script in a fresh vantleperl; answers its standard output.
sub run_script {
    my ($code) = @_;
    open my $fh, '>', "$dir/script.pl" or die $!;
    print $fh $code;
    close $fh;
    my $out = `$^X $dir/script.pl 2>$dir/err`;
    is($?, 0, 'the script ran') or diag `cat $dir/err`;
    return $out;
}

my $out = run_script(<<'PL');
use strict;
use warnings;
use Quillet;
use Fixtures;
$| = 1;
my $pool = NSAutoreleasePool->new;
my $probe = SendProbe->new;
sub callback { SendProbe->twice_(1) }
$Quillet::CONTROL{message_trace} = 1;
print "start\n";
SendProbe->twice_(4);
SendProbe->twice_("2.5");
Quillet::nil()->length;
Quillet::msg_send(undef, 'add:to:', 1, undef);
SendProbe->callPerl;
eval { SendProbe->nope };
print "died\n" if $@;
$probe->NSObject::description;
$Quillet::CONTROL{message_trace} = 0;
SendProbe->twice_(1);
print "end\n";
PL

my @want = (
    "start\n",
    "* [SendProbe twice: 4]  --> (0) 8\n",
    "* [SendProbe twice: 2.5]  --> (0) 5\n",
    "* [nil length]  --> (0) \n",
    "* [nil add:to: 1 ]  --> (0) \n",
    "* [SendProbe callPerl]  ** [SendProbe twice: 1]  --> (0) 2\n",
    "--> (0) \n",
    "* [SendProbe nope]  --> [ERROR] (1) \n",
    "died\n",
    qr/^\* \[(\@SendProbe\@[0-9a-f]+)\(\1:NSObject\) description\]  --> \(0\) Quillet::Object=SCALAR\(0x[0-9a-f]+\)\n\z/,
    "end\n",
);
my @got = split /(?<=\n)/, $out;
is(scalar @got, scalar @want, 'as many lines as expected') or diag $out;
for my $i (0 .. $#want) {
    if (ref $want[$i]) { like($got[$i], $want[$i], "line $i") }
    else { is($got[$i], $want[$i], "line $i") }
}

done_testing;
