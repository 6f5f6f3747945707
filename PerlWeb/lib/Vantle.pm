package main;

# Evaluation for the object side (QFQuilletInterp): Quillet::EVAL evaluates Perl text,
# Quillet::SOURCE the text of a file, in package main, in the caller's context. A failure is
# raised again, so that $@ holds it after the caller's eval and is never read as success.
#
# Compiled first, before any lexical variable of this file and outside `use strict`: the
# evaluated text sees package variables only and runs under no strictures.
sub Quillet::EVAL {
    local $Quillet::EVAL_TEXT = shift;
    if (wantarray) {
        my @values = eval $Quillet::EVAL_TEXT;
        die $@ if $@;
        return @values;
    }
    my $value = eval $Quillet::EVAL_TEXT;
    die $@ if $@;
    return $value;
}

package Vantle;

# The web runtime's Perl library. Loaded by every interpreter that QFQuilletInterp creates
# ("require Vantle;") and by scripts run with vantleperl.

use strict;
use warnings;

BEGIN {
    # An interpreter made by QFQuilletInterp registers the bridge's bootstrap and nothing else:
    # the bridge is linked in all the same.
    $Quillet::loaded = 'statically' if !defined $Quillet::loaded && defined &Quillet::bootstrap;
}

use Quillet ();
use Quillet::Overload ();

our $VERSION = '3.1';

# The web runtime's native part, where the program registered its bootstrap.
Vantle::bootstrap() if defined &Vantle::bootstrap;

sub Quillet::SOURCE {
    my $file = shift;
    my $text = read_source($file);
    # The file's own name and lines in messages.
    return Quillet::EVAL(line_directive($file) . $text);
}

# The text of a Perl file. It is opened without blocking (a FIFO would hold the server) and
# must be a regular file; anything else dies naming it.
sub read_source {
    my ($file) = @_;
    require Fcntl;
    sysopen(my $in, $file, Fcntl::O_RDONLY() | Fcntl::O_NONBLOCK())
        or die "Quillet::SOURCE: cannot open $file: $!\n";
    if (!-f $in) {
        my $what = -d _ ? 'a directory' : 'not a regular file';
        die "Quillet::SOURCE: $file is $what\n";
    }
    my $text = do { local $/; <$in> };
    defined $text or die "Quillet::SOURCE: cannot read $file: $!\n";
    close $in;
    return $text;
}

# The "#line" line that names $file for the Perl text after it. A name is data, never code: a
# line break would end the comment and a double quote the quoted name, so those and the other
# control characters are written as "?".
sub line_directive {
    my ($file) = @_;
    (my $shown = $file) =~ s/[\x00-\x1f\x7f"]/?/g;
    return qq{#line 1 "$shown"\n};
}

1;
