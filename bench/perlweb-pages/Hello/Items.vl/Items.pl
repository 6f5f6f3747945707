# The scaling page: a list of n items (the request's n, 1 to 100,000, default 10), each shown
# escaped. The lists are made once per n, as the Mojolicious page of bench/perlweb-items-mojo.pl
# makes them, so that both measure the page and not the making of its data.
package Hello::Items;
use strict;
use warnings;

our @IVARS = qw(item);
my %lists;

sub awake {
    my $self = shift;
    my $n = $Vantle::VLApp->context->request->formValueForKey_('n') // '';
    $self->{count} = $n =~ /\A[1-9][0-9]{0,5}\z/ && $n <= 100_000 ? $n : 10;
    return;
}

sub count { return $_[0]{count} }
sub items { return $lists{$_[0]{count}} //= [map {"item <$_>"} 1 .. $_[0]{count}] }

'Hello::Items';
