# Perl text becomes UTF-8 for the object side as Perl's own strict encoder makes it: every
# character UTF-8 cannot carry (a surrogate, a code point beyond U+10FFFF) is one U+FFFD, the
# rest as it is. Noncharacters (U+FFFF) are valid UTF-8 and stay, where Encode's "UTF-8" also
# replaces them, so the strings compared here leave them out.
use strict;
use warnings;
use Encode ();
use Test::More;
use Vantle::Web ();

my $pool = NSAutoreleasePool->new;

# Through the conversion to an NSString and back to Perl.
sub round_trip { my ($text) = @_; return scalar Quillet::pl(Quillet::obj($text)) }
sub codes { return join ' ', map { sprintf 'U+%04X', ord } split //, $_[0] }
sub noncharacter { my ($c) = @_; return ($c >= 0xFDD0 && $c <= 0xFDEF) || ($c & 0xFFFE) == 0xFFFE }

my @ranges = ([0x20, 0x7E], [0xA0, 0xFF], [0x100, 0xD7FF], [0xD800, 0xDFFF], [0xE000, 0xFFFD],
              [0x10000, 0x10FFFD], [0x110000, 0x7FFFFFFF]);
srand 39;
my @texts = ("a\x{D800}b", "\x{DBFF}\x{DC00}", "\x{110000}", "\x{2713}");
for (1 .. 400) {
    my $text = '';
    for (1 .. int rand 6) {
        my ($low, $high) = @{ $ranges[rand @ranges] };
        my $c = $low + int rand($high - $low + 1);
        $text .= chr $c unless noncharacter($c);
    }
    utf8::upgrade($text);
    push @texts, $text;
}

my @different = grep { round_trip($_) ne Encode::decode('UTF-8', Encode::encode('UTF-8', $_)) } @texts;
is(scalar @different, 0, 'every string converts as Encode\'s strict UTF-8 makes it')
    or diag(join "\n", map { codes($_) . ' -> ' . codes(round_trip($_)) } @different[0 .. ($#different < 4 ? $#different : 4)]);

is(codes(round_trip("x\x{FFFF}\x{10FFFF}y")), 'U+0078 U+FFFF U+10FFFF U+0079', 'noncharacters stay');
my $bytes = "caf\xc3\xa9 \xff";
is(codes(round_trip($bytes)), codes("caf\xc3\xa9 \xff"), 'a byte string that is not UTF-8 is Latin-1');

done_testing;
