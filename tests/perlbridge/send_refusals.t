# Sends the bridge refuses with a clear die instead of calling: methods with a variable
# argument list (with or without extra arguments, on both roads of the core), negative lengths
# in the platform's methods that take one, a selector name with a NUL, and the method-call
# functions called by hand. Each case runs in a child process: a fault shows as its outcome.
use strict;
use warnings;
use Test::More;
use Quillet;
use Fixtures;
use Isolated;

my $pool = NSAutoreleasePool->new;

sub variadic { qr/^died: method \Q$_[0]\E takes a variable argument list, which a send cannot pass \(format the text first, e\.g\. with sprintf in Perl/ }

my @cases = (
    # [label, code, wanted outcome]
    ['stringWithFormat: with forty conversions', sub { NSString->stringWithFormat_('%s' x 40) }, variadic('stringWithFormat:')],
    ['stringWithFormat: again (a remembered method)', sub {
        eval { NSString->stringWithFormat_('%s') } for 1 .. 3;
        NSString->stringWithFormat_('%s%s%s%s');
    }, variadic('stringWithFormat:')],
    ['stringWithFormat: with arguments', sub { local $SIG{__WARN__} = sub {}; NSString->stringWithFormat_('%s-%s', 'a', 'b') },
     variadic('stringWithFormat:')],
    ['appendFormat:', sub { NSMutableString->alloc->init->appendFormat_('%s') }, variadic('appendFormat:')],
    ['initWithFormat:', sub { NSString->alloc->initWithFormat_('%d') }, variadic('initWithFormat:')],
    ['stringByAppendingFormat: through msg_send', sub {
        Quillet::msg_send(NSString->stringWithCString_('x'), 'stringByAppendingFormat:', '%s');
    }, variadic('stringByAppendingFormat:')],
    ['raise:format:', sub { NSException->raise_format_('Bad', '%s %s') }, variadic('raise:format:')],
    ['raise:format: with arguments', sub { local $SIG{__WARN__} = sub {}; NSException->raise_format_('Bad', '%s', 'x') },
     variadic('raise:format:')],
    ['the Perl way', sub { NSString->stringWithCString_(sprintf('%s-%s', 'a', 'b'))->cString }, 'value: a-b'],

    ['stringWithCString:length: of -1', sub { NSString->stringWithCString_length_('ab', -1) },
     qr/^died: .*stringWithCString:length: given a negative length \(-1\)/],
    ['initWithCString:length: of -5', sub { NSString->alloc->initWithCString_length_('ab', -5) },
     qr/^died: .*initWithCString:length: given a negative length \(-5\)/],
    ['stringWithCString:length: of 1', sub { NSString->stringWithCString_length_('ab', 1)->cString }, 'value: a'],
    ['getCString:maxLength: of -1', sub { my $b = "\0" x 8; NSString->stringWithCString_('hi')->getCString_maxLength_($b, -1) },
     qr/^died: .*getCString:maxLength: given a negative length \(-1\)/],
    ['dataWithBytes:length: of -1', sub { NSData->dataWithBytes_length_(undef, -1) },
     qr/^died: .*dataWithBytes:length: given a negative length \(-1\)/],

    ['a selector name with a NUL', sub { Quillet::msg_send(NSString->stringWithCString_('abc'), "length\0junk") },
     'died: Quillet::msg_send: selector name contains a NUL byte'],
    ['fast_msg_send by hand after a failed call', sub {
        my $s = NSString->stringWithCString_('abc');
        eval { $s->noSuchMethodAtAll_(1) };
        Quillet::fast_msg_send($s);
    }, qr/^died: Quillet::fast_msg_send: no method call under way/],
    ['class_msg_send by hand', sub { Quillet::class_msg_send('NSString') },
     qr/^died: Quillet::class_msg_send: no method call under way/],
);
for my $c (@cases) {
    my ($label, $code, $want) = @$c;
    my $got = Isolated::outcome($code);
    if (ref $want) { like($got, $want, $label) } else { is($got, $want, $label) }
}

# A buffer lent for writing is the variable's own, unshared from the literal it was copied from.
{
    my $s = NSString->stringWithCString_('hello');
    my @before;
    for (1 .. 2) {
        my $buf = "xxxxxxxx";
        push @before, $buf;
        $s->getCString_($buf);
        is($buf, "hello\0xx", 'C wrote into the variable');
    }
    is("@before", 'xxxxxxxx xxxxxxxx', 'the literal stays as written');
}

done_testing();
