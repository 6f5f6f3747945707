# The bodies of Quillet's Perl functions that native code may call under its own names: the
# overloaded conversions (QuilletPriv_OverloadValue), element fetch and store
# (QuilletPriv_ObjectFetchStore) and the key functions (QuilletPriv_ObjectKeys). The fixture's
# native functions SinkFixture::* are nothing but calls of them.
use strict;
use warnings;
use Test::More;
use Quillet;
use Quillet::Overload;
use Fixtures;

Fixtures::boot('SinkFixture');
Fixtures::boot('HandlesFixture');
my $pool = HandlesFixture::pool();
my $sink = StringSink->new;
Quillet::ivar_set($sink, 'label', 'the label');

sub attempt {
    my ($code) = @_;
    my $value = eval { $code->() };
    return defined $value ? $value : 'undef' unless $@;
    return 'died: ' . ($@ =~ s/ at \S+ line \d+\.\n\z//r);
}

my @cases = (
    ['a string', sub { SinkFixture::as_string(NSString->stringWithCString_('text')) }, 'text'],
    ['the truth of nil', sub { SinkFixture::as_boolean(Quillet::nil()) }, 'undef'],
    ['a conversion without an argument', sub { SinkFixture::as_string() }, 'died: SinkFixture::as_string: no object'],
    ['a fetch through the views', sub { SinkFixture::fetch($sink, 'label') }, 'the label'],
    ['a store of an instance variable', sub {
        my $answer = SinkFixture::store($sink, 'label', 'stored');
        (${$answer} == ${$sink} ? 'the object' : 'another') . '|' . Quillet::ivar_get($sink, 'label');
    }, 'the object|stored'],
    ['a store without its value', sub { SinkFixture::store($sink, 'label') },
     'died: Usage: SinkFixture::store(obj,ivar,val)'],
    ['a key that exists', sub { SinkFixture::exists($sink, 'label') ? 'yes' : 'no' }, 'yes'],
    ['a key that does not', sub { SinkFixture::exists($sink, 'nothing') ? 'yes' : 'no' }, 'no'],
    ['the first key', sub { SinkFixture::first_key($sink) }, 'label'],
);
for my $c (@cases) {
    my ($label, $code, $want) = @$c;
    is(attempt($code), $want, $label);
}

done_testing;
