package Quillet::Overload;

# The operators of object handles: how they print, count, test true and compare.
# The bodies are the bridge's native functions in Quillet::Object; the '%{}' and '@{}'
# dereferences that the bridge's boot registered stay as they are.

use strict;
use warnings;
use Quillet ();

package Quillet::Object;

use overload ();

# The boot registered the markers of an overloaded package ("((" and "()") with the
# dereferences; they are undefined first, so that overload's import defines its own without
# a redefinition warning.
BEGIN {
    no strict 'refs';
    undef &{"Quillet::Object::$_"} for '((', '()';
    overload->import(
        '""'   => \&Quillet::Object::Id_2_String,
        '0+'   => \&Quillet::Object::Id_2_Number,
        'bool' => \&Quillet::Object::Id_2_Boolean,
        '=='   => \&Quillet::Object::Id_Is_Same,
        '!='   => \&Quillet::Object::Id_Is_Not_Same,
        'eq'   => \&Quillet::Object::Id_Is_Equal,
        'ne'   => \&Quillet::Object::Id_Is_Not_Equal,
        '++'   => \&Quillet::Object::Id_Incr,
        '--'   => \&Quillet::Object::Id_Decr,
        # A copy made for ++ and -- is the same handle: a copy of the referent would read as
        # a freed object.
        '='    => sub { $_[0] },
        fallback => 1,
    );
}

1;
