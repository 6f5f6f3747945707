package Quillet;

# The Perl object bridge: object handles, message sends, %Quillet::CONTROL.
# The native part is linked into vantleperl, which marks it with $Quillet::loaded.

use strict;
use warnings;

our $VERSION = '3.1';
our ($loaded, $foundation_loaded);

if (defined $loaded && $loaded eq 'statically') {
    Quillet::bootstrap();
} else {
    die "Quillet: the bridge's native part is linked into vantleperl; run this script with vantleperl\n";
}

# Threads: the bridge's objects live in the thread that loaded it. A thread's interpreter (a
# clone of this one) gets no object handles or typed pointers (they arrive undefined), and
# every function of the bridge dies there. CLONE runs in the new interpreter, before the
# thread's code, and must not die itself.
sub Quillet::Object::CLONE_SKIP { 1 }
sub Quillet::Ptr::CLONE_SKIP { 1 }

my $other_thread = "Quillet: objects are used only in the thread that loaded Quillet\n";

sub CLONE {
    no strict 'refs';
    no warnings 'redefine';
    for my $package (qw(Quillet Quillet::Object Quillet::Super Quillet::Ptr Quillet::LinkVar Quillet::IVar
                        Quillet::Control Quillet::TypedStream Vantle)) {
        my $stash = \%{"${package}::"};
        for my $name (keys %$stash) {
            next if $name =~ /\A(?:CLONE|CLONE_SKIP|DESTROY)\z/ || !defined &{"${package}::$name"};
            *{"${package}::$name"} = sub { die $other_thread };
        }
    }
}

1;

__END__

=head1 NAME

Quillet - the Perl object bridge

=head1 PERL CODE RUN FROM OBJECT CODE

Object code runs Perl code through C<QFQuilletInterp> (its evaluations and calls of code
values) and through the bridge's conversions (tie methods, overloads, warning handlers). Each
such run has a Perl stack of its own, as a sort block or a tie method has: loop control inside
it cannot leave it, so C<last> or C<next LABEL> there dies "Can't "last" outside a loop block"
instead of reaching a loop of the code that sent the message.

These runs nest (Perl code sends a message whose method evaluates Perl code again), at most
100 levels deep on one thread. A deeper one runs nothing: the evaluation fails with "Perl code
nested through object code more than 100 levels", raised to the sender at every level, so
that the outermost Perl code dies with it.

=head1 EXIT

C<exit> in the interpreter that runs the program (the script of C<vantleperl>) ends the
program as Perl's C<exit> does, from wherever it is called: END blocks run and buffered
output is written.

An interpreter that C<QFQuilletInterp> creates runs no program, and an C<exit> there would end
the process behind the program's back. It fails the evaluation instead: C<eval:errorCode:>
and the other forms with an error code answer the code 1 and the message "exit N: this
interpreter runs no program that an exit could end", and C<mortalEval:> and
C<mortalEvalFile:> raise that message to their sender (a Perl die there). The program goes on.
An exit while a new interpreter loads its library (C<require Vantle;>) fails its creation.

=head1 THREADS

The bridge's objects live in the thread that loaded Quillet. A thread created with
C<threads> gets no object handles or typed pointers (they are undefined in the thread), and
every function of the bridge, message sends included, dies there with "Quillet: objects are
used only in the thread that loaded Quillet". The thread itself runs, and the program ends
cleanly.

=cut
