# The Perl component controller in one process: how a selector's Perl names are formed and
# which one answers, implicit accessors of declared keys, the key-value getter and setter, the
# errors with their texts, and a component file evaluated once per change.
use strict;
use warnings;
use Test::More;
use WebTest qw(run_perl application_code write_files new_dir);

# Runs $body in a vantleperl with a QFVantleApplication for $dir (awake); `ctl NAME` answers a
# new controller of the component NAME, `show` prints values, `fails` prints an error text.
sub with_application {
    my ($dir, $body) = @_;
    return run_perl(application_code($dir) . <<"CODE");
\$app->awake;
sub ctl { return \$app->controllerForComponentNamed_(\$_[0]) }
sub text { my \$v = shift; return defined \$v ? (ref \$v && !\$v ? 'nil' : "\$v") : 'undef' }
sub show { print join(' ', map { text(\$_) } \@_), "\\n" }
sub fails { my (\$label, \$code) = \@_; my \$ok = eval { \$code->(); 1 }; my \$e = \$ok ? 'no error' : "\$@";
            \$e =~ s/ at -e line \\d+\\.\\n//; print "\$label: \$e\\n" }
$body
CODE
}

my $application = <<'PL';
package NamesApp;
our @SESSION = qw(user);
'NamesApp';
PL

my $names = <<'PL';
package Names::Page;
our @IVARS = qw(title count);
our @ACTIONS = qw(go);
our @PERSISTENT = qw(kept);
sub add_to_ { 'add_to_(' . join(',', @_[1 .. $#_]) . ')' }
sub addTo { 'addTo' }
sub mulBy { 'mulBy(' . join(',', @_[1 .. $#_]) . ')' }
sub aB { 'aB' }
sub trailing { 'trailing(' . join(',', @_[1 .. $#_]) . ')' }
sub setName_ { $_[0]{name} = "setName_($_[1])"; return }
sub setLabel { $_[0]{label} = "setLabel($_[1])"; return }
sub name { $_[0]{name} }
sub label { $_[0]{label} }
'Names::Page';
PL

subtest 'names of a selector, which one answers, implicit accessors' => sub {
    my $dir = write_files(new_dir(), 'Application.pl' => $application, 'Names.vl/Names.pl' => $names);
    # selector (as Perl calls it), arguments, what respondsToSelector: answers, the answer
    my @cases = (
        ['add_to_',   [1, 2], 'yes', 'add_to_(1,2)',            'the underscored form before the capitalised one'],
        ['mul_by_',   [3, 4], 'yes', 'mulBy(3,4)',              'the capitalised form: colons dropped, next letter upper-cased'],
        ['trailing_', [5],    'yes', 'trailing(5)',             'a trailing colon vanishes in the capitalised form'],
        ['setName_',  ['n'],  'yes', 'nil',                     'setName: answered by setName_ first'],
        ['name',      [],     'yes', 'setName_(n)',             '... which stored its value'],
        ['setLabel_', ['l'],  'yes', 'nil',                     'setLabel: answered by setLabel'],
        ['label',     [],     'yes', 'setLabel(l)',             '... which stored its value'],
        ['setTitle_', ['t'],  'yes', 'nil',                     'the implicit setter of a key in @IVARS'],
        ['title',     [],     'yes', 't',                       'the implicit getter'],
        ['setKept_',  ['k'],  'yes', 'nil',                     'a key of @PERSISTENT'],
        ['kept',      [],     'yes', 'k',                       '...'],
        ['setGo_',    ['g'],  'yes', 'nil',                     'a key of @ACTIONS'],
        ['setUser_',  ['u'],  'yes', 'nil',                     'a key of the application\'s @SESSION'],
        ['user',      [],     'yes', 'u',                       '...'],
    );
    my $body = 'my $c = ctl("Names");' . "\n";
    for my $case (@cases) {
        my ($perl, $args) = @$case;
        (my $sel = $perl) =~ s/_/:/g;
        my $list = join(', ', map { "'$_'" } @$args);
        $body .= "show('$perl', \$c->respondsToSelector_('$sel') ? 'yes' : 'no', \$c->$perl($list));\n";
    }
    $body .= <<'BODY';
show('a::b', $c->respondsToSelector_('a::b') ? 'yes' : 'no');
show('settle:', $c->respondsToSelector_('settle:') ? 'yes' : 'no');
show('title:', $c->respondsToSelector_('title:') ? 'yes' : 'no');
show('setTitle', $c->respondsToSelector_('setTitle') ? 'yes' : 'no');
show('setTitle:x:', $c->respondsToSelector_('setTitle:x:') ? 'yes' : 'no');
show('unknown', $c->respondsToSelector_('unknown') ? 'yes' : 'no');
fails('settle', sub { $c->settle_(1) });
fails('undeclared', sub { $c->setOther_(1) });
BODY
    my ($status, $out, $err) = with_application($dir, $body);
    is($status, 0, 'status') or diag($err);
    for my $case (@cases) {
        my ($perl, undef, $responds, $answer, $why) = @$case;
        like($out, qr/^\Q$perl $responds $answer\E$/m, "$perl: $why");
    }
    like($out, qr/^a::b yes$/m, 'a::b is answered by aB');
    like($out, qr/^settle: no$/m, 'settle: is no setter, and a getter takes no colon');
    like($out, qr/^title: no$/m, 'a getter with a colon is not answered');
    like($out, qr/^setTitle no$/m, 'a setter without its colon is not answered');
    like($out, qr/^setTitle:x: no$/m, 'a setter with two colons is not answered');
    like($out, qr/^unknown no$/m, 'an undeclared key is not answered');
    like($out, qr/^settle: \[NSException QFVantleComponentController Error\]: QFVantleComponentController \(Names::Page\) instances do not respond to settle:$/m,
         'a send the controller does not answer');
    like($out, qr/^undeclared: .*instances do not respond to setOther:$/m, 'nor an implicit setter of an undeclared key');
};

subtest 'forwarded invocations: argument counts and types' => sub {
    my $dir = write_files(new_dir(), 'Application.pl' => $application, 'Names.vl/Names.pl' => $names);
    my ($status, $out, $err) = with_application($dir, <<'BODY');
my $c = ctl("Names");
sub forward {
    my ($label, $types, $selector) = @_;
    my $inv = NSInvocation->invocationWithMethodSignature_(NSMethodSignature->signatureWithObjCTypes_($types));
    $inv->setSelector_($selector);
    fails($label, sub { $c->forwardInvocation_($inv) });
}
$c->setTitle_('before');
forward('setter with two', '@@:@@', 'setTitle:');
forward('setter with none', '@@:', 'setTitle:');
forward('getter with one', '@@:@', 'title');
forward('getter with two', '@@:@@', 'title');
forward('int return', 'i@:', 'title');
forward('int argument', '@@:i', 'setTitle:');
forward('void setter', 'v@:@', 'setTitle:');
show('after the void setter', $c->title);
forward('undeclared', 'v@:@', 'setOther:');
show('undeclared stored', (grep { "$_" eq 'other' } @{ $c->perlObject->allIVars }) ? 'yes' : 'no');
forward('self object', '@@:@', 'setSelfObject:');
fails('self object by key', sub { $c->takeValue_forKey_('x', 'selfObject') });
show('self object kept', $c->perlObject->getIVarValue_('selfObject') ? 'yes' : 'no');
BODY
    is($status, 0, 'status') or diag($err);
    my $name = '[NSException QFVantleComponentController Error]: ';
    my @expected = (
        ['setter with two',  qq{set method "setTitle" called with 2 arguments}],
        ['setter with none', qq{set method "setTitle" called with 0 arguments}],
        ['getter with one',  qq{get method "title" called with 1 arguments}],
        ['getter with two',  qq{get method "title" called with 2 arguments}],
        ['int return',       'non-id return in forward'],
        ['int argument',     'non-id argument in forward'],
        ['self object',      qq{set method "setSelfObject" refused: "selfObject" is read-only}],
        ['self object by key', qq{takeValue:forKey: no ivar "selfObject" in component "Names" (Names::Page at $dir/Names.vl/Names.pl)}],
    );
    like($out, qr/^\Q$_->[0]: $name$_->[1]\E$/m, $_->[0]) for @expected;
    like($out, qr/^void setter: no error$/m, 'a void method is served');
    like($out, qr/^after the void setter nil$/m, 'its nil argument stored as nil, not as the shared QFNil');
    like($out, qr/^self object kept yes$/m, 'the owner stays in its Perl object');
    like($out, qr/^undeclared: no error$/m, 'a forwarded invocation is served for an undeclared key too');
    like($out, qr/^undeclared stored yes$/m, '... and stored in the hash');
};

subtest 'the key-value getter and setter' => sub {
    my $dir = write_files(new_dir(), 'Application.pl' => $application,
        'Keys.vl/Keys.pl' => <<'PL', 'Open.vl/Open.pl' => <<'PL', 'Auto.vl/Auto.pl' => <<'PL');
package Keys::Page;
our @IVARS = qw(title);
sub computed { 'computed' }
sub setArgs { my $self = shift; $self->{args} = 'count ' . scalar(@_) . (@_ ? ":$_[0]" : ''); return }
sub args { $_[0]{args} }
'Keys::Page';
PL
package Open::Page;
'Open::Page';
PL
package Auto::Page;
our $AUTOLOAD;
sub AUTOLOAD { my $n = $AUTOLOAD; $n =~ s/.*:://; return if $n eq 'DESTROY'; return "AUTOLOAD($n)" }
'Auto::Page';
PL
    my ($status, $out, $err) = with_application($dir, <<'BODY');
my $k = ctl('Keys');
$k->takeValue_forKey_('T', 'title');
show('declared', $k->valueForKey_('title'));
show('a method, undeclared', $k->valueForKey_('computed'));
$k->takeValue_forKey_('ignored', 'computed');
show('setter of an undeclared method name ignored', $k->perlObject->getIVarValue_('computed'));
$k->takeValue_forKey_('v', 'args');
show('Perl setter', $k->valueForKey_('args'));
$k->takeValue_forKey_(undef, 'args');
show('Perl setter with nil', $k->valueForKey_('args'));
fails('get undeclared', sub { $k->valueForKey_('nothing') });
fails('set undeclared', sub { $k->takeValue_forKey_('x', 'nothing') });
$k->takeValue_forKey_('x', '');
my $o = ctl('Open');
$o->takeValue_forKey_('any', 'whatever');
show('without @IVARS', $o->valueForKey_('whatever'));
fails('without @IVARS, a key never set', sub { $o->valueForKey_('unset') });
$k->setTraceSet_(1); $k->setTraceGet_(1);
$k->takeValue_forKey_('traced', 'title');
$k->valueForKey_('title');
$k->takeValue_forKey_(undef, 'title');
$k->valueForKey_('title');
$k->setTraceSet_(0); $k->setTraceGet_(0);
show('description', $k->description);
my $a = ctl('Auto');
$a->takeValue_forKey_('stored', 'key');
show('AUTOLOAD', $a->valueForKey_('key'));
BODY
    is($status, 0, 'status') or diag($err);
    my @expected = (
        ['declared T',                                      'a declared key in the hash'],
        ['a method, undeclared computed',                   'the getter calls a Perl method named like the key'],
        ['setter of an undeclared method name ignored nil', 'the setter ignores an undeclared key that names a method'],
        ['Perl setter count 1:v',                                 'the setter calls setKey with the value'],
        ['Perl setter with nil count 0',                          'and with no argument for nil'],
        [qq{get undeclared: [NSException QFVantleComponentController Error]: valueForKey: no ivar "nothing" in component "Keys" (Keys::Page at $dir/Keys.vl/Keys.pl)}, 'the getter\'s error names the page, the key and the file'],
        [qq{set undeclared: [NSException QFVantleComponentController Error]: takeValue:forKey: no ivar "nothing" in component "Keys" (Keys::Page at $dir/Keys.vl/Keys.pl)}, 'the setter\'s error'],
        ['without @IVARS any',                              'without @IVARS a key the page set is read'],
        [qq{without \@IVARS, a key never set: [NSException QFVantleComponentController Error]: valueForKey: no ivar "unset" in component "Open" (Open::Page at $dir/Open.vl/Open.pl)},
         'and one that nothing sets fails as an undeclared one does'],
        ['AUTOLOAD AUTOLOAD(key)',                          'AUTOLOAD answers every key'],
    );
    like($out, qr/^\Q$_->[0]\E$/m, $_->[1]) for @expected;
    like($out, qr/^##Keys::Page->\{title\} <-- traced$/m, 'the setter\'s trace');
    like($out, qr/^##Keys::Page->\{title\} --> traced$/m, 'the getter\'s trace');
    like($out, qr/^##Keys::Page->\{title\} <-- \*NULL\*$/m, 'nil traced by the setter');
    like($out, qr/^##Keys::Page->\{title\} --> \*NULL\*$/m, 'and by the getter');
    like($out, qr/^description <QFVantleComponentController: Keys \(\S+Keys\.pl\)\n\tivars: \(\s*title\s*\);\n\tpersistent: \(null\);/m,
         'the description') or diag($out);
};

subtest "a component's file is searched for again once its bundle changes" => sub {
    my $dir = write_files(new_dir(), 'Application.pl' => $application,
        'Moves.vl/Moves.pl' => "package Moves::Page;\n'Moves::Page';\n", 'Moves.vl/Moves.html' => '<p></p>',
        'Later.vl/Later.html' => '<p></p>');
    my ($status, $out, $err) = with_application($dir, <<"BODY");
sub kind { my \$c = ctl(\$_[0]); \$c->isKindOfClass_(QFVantleComponentController->class) ? \$c->perlObject->stashName : 'framework' }
# a directory's times move in clock ticks: each change comes a tick after the last search
sub later { select(undef, undef, undef, 0.05) }
sub put { my (\$file, \$text) = \@_; open my \$fh, '>', "$dir/\$file" or die; print \$fh \$text; close \$fh }
show('first', kind('Moves'), kind('Moves'));
later(); unlink "$dir/Moves.vl/Moves.pl"; later();
show('file removed', kind('Moves'));
put('Moves.vl/Moves.pl', "package Moves::Again;\\n'Moves::Again';\\n"); later();
show('file back', kind('Moves'));
show('no file', kind('Later'));
later(); mkdir "$dir/Later.vl/Resources"; put('Later.vl/Resources/Later.pl', "package Later::Page;\\n'Later::Page';\\n"); later();
show('file added in Resources', kind('Later'));
BODY
    is($status, 0, 'status') or diag($err);
    like($out, qr/^first Moves::Page Moves::Page$/m, 'the same package from the kept file');
    like($out, qr/^file removed framework$/m, 'a removed file is no longer used');
    like($out, qr/^file back Moves::Again$/m, 'a file put back is found');
    like($out, qr/^no file framework$/m, 'a bundle without a Perl file');
    like($out, qr/^file added in Resources Later::Page$/m, 'a file added to the Resources directory is found');
};

subtest 'a file evaluated once per change; its failures' => sub {
    my $dir = write_files(new_dir(), 'Application.pl' => $application, 'Once.vl/Once.pl' => <<'PL');
package Once::Page;
our $EVALUATIONS; $EVALUATIONS++;
'Once::Page';
PL
    my ($status, $out, $err) = with_application($dir, <<"BODY");
my \$first = ctl('Once');
my \$second = ctl('Once');
show('evaluations', \$Once::Page::EVALUATIONS, \$first->perlObject == \$second->perlObject ? 'same' : 'new object');
my \$path = '$dir/Once.vl/Once.pl';
sub put { open my \$fh, '>', \$path or die; print \$fh \@_; close \$fh }
my \@steps = (
    ['syntax error',  "package Once::Page;\\nsub {\\n'Once::Page';\\n"],
    ['still failing', undef],
    ['no package',    "package Once::Page;\\n'No::Such';\\n"],
    ['not a name',    "package Once::Page;\\n[];\\n"],
    ['fixed',         "package Once::Page;\\nour \\\$EVALUATIONS; \\\$EVALUATIONS++;\\n'Once::Page';\\n"],
);
for my \$step (\@steps) {
    put(\$step->[1]) if defined \$step->[1];
    fails(\$step->[0], sub { ctl('Once') });
}
show('evaluations after the fix', \$Once::Page::EVALUATIONS);
# a controller whose file fails is freed with its failure: it keeps no hold on its name
put("package Once::Page;\\n'No::Such';\\n");
my \$name = Quillet::obj('Once');
my \$before = \$name->retainCount;
{
    my \$inner = NSAutoreleasePool->new;
    fails("failure \$_", sub { \$app->controllerForComponentNamed_(\$name) }) for 1 .. 3;
    \$inner->release;
}
show('holds left on the name', \$name->retainCount - \$before);
fails('empty path', sub { QFVantleComponentController->alloc->initComponentName_path_('X', '') });
BODY
    is($status, 0, 'status') or diag($err);
    my $name = '[NSException QFVantleComponentController Error]: ';
    like($out, qr/^evaluations 1 new object$/m, 'a second controller of an unchanged file: no evaluation, a new Perl object');
    like($out, qr/^syntax error: \Q${name}perl error while executing $dir\/Once.vl\/Once.pl: \EMissing right curly/m, 'a syntax error');
    like($out, qr/^still failing: \Q${name}perl error while executing\E/m, 'evaluated again at the next controller');
    like($out, qr/^no package: \Q$name$dir\/Once.vl\/Once.pl did not return a valid package name\E$/m, 'a name of no package');
    like($out, qr/^not a name: \Q$name$dir\/Once.vl\/Once.pl did not return a valid package name\E$/m, 'a reference');
    like($out, qr/^fixed: no error$/m, 'the fixed file serves');
    like($out, qr/^failure 3: \Q$name$dir\/Once.vl\/Once.pl did not return a valid package name\E$/m, 'failing again');
    like($out, qr/^holds left on the name 0$/m, 'failed controllers are freed');
    like($out, qr/^evaluations after the fix 2$/m, 'evaluated once more');
    like($out, qr/^empty path: \Q${name}empty component path\E$/m, 'an empty path');
};

done_testing;
