# A page whose template binds a key the package neither declares nor answers.
package Notes::Undeclared;
our @IVARS = qw(something);
'Notes::Undeclared';
