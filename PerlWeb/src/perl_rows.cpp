// QFPerlRows: the rows a page's repetition showed, kept for the actions on them, as a Perl array
// of its own holding a copy of each element of the list the page read (a reference copied
// designates the same row: the rows themselves are not copied). It answers count and
// objectAtIndex: as the list did, each element converted when it is asked for, so that a page
// keeps a few words per row instead of the converted rows. A later change of the list (a row
// deleted by another visitor) leaves the kept rows as they were.
//
// RowsCapture hands one to the page: while it lives, the value that the next read of a key at
// its level (a Perl method's answer, an instance variable) gives is kept this way when it is a
// plain array (no magic on it or its elements; others are copied by the page as converted).
#include <exception>

#include "foundation/NSException.h"
#include "foundation/NSString.h"
#include "ostrel/QFTcl.h"
#include "quillet/convert.h"
#include "runtime/send.h"
#include "vantle/perl_object.h"
#include "web_priv.h"

namespace {

Class rowsClass = Nil;

AV *rowsOf(id self) { return static_cast<AV *>(reinterpret_cast<QFPerlVar *>(self)->sv); }

NSUInteger count(id self, SEL) {
    AV *rows = rowsOf(self);
    return rows ? static_cast<NSUInteger>(AvFILLp(rows) + 1) : 0;
}

id objectAtIndex(id self, SEL, NSUInteger index) {
    const NSUInteger n = count(self, nullptr);
    if (index >= n)
        ns::raise(ns::str("NSRangeException"), "objectAtIndex: index %lu beyond bounds [0 .. %ld]",
                  static_cast<unsigned long>(index), static_cast<long>(n) - 1);
    vantle::InterpScope scope(reinterpret_cast<QFPerlVar *>(self)->perl);
    PerlInterpreter *my_perl = scope.perl();
    PERL_UNUSED_CONTEXT;
    SV *element = AvARRAY(rowsOf(self))[index];
    ostrel::DString error;
    char failed = 0;
    id object = Quillet_ObjectForSV(element, error, &failed);
    if (failed) vantle::raiseDeath(error);
    // An undef row stands as the list's own undef elements do.
    return object ? object : QuilletPriv_SharedNil();
}

__attribute__((constructor(202))) void defineRows() {
    rowsClass = ort::ClassBuilder("QFPerlRows", "QFPerlVar", sizeof(QFPerlVar))
                    .method("count", count)
                    .method("objectAtIndex:", objectAtIndex)
                    .build();
}

thread_local vantle::RowsCapture *capturing = nullptr;

}  // namespace

namespace vantle {

id keptRowsOf(pTHX_ SV *value) {
    if (!value || SvGMAGICAL(value) || !SvROK(value)) return nil;
    SV *list = SvRV(value);
    if (SvTYPE(list) != SVt_PVAV || SvMAGICAL(list)) return nil;
    AV *av = reinterpret_cast<AV *>(list);
    const SSize_t n = AvFILLp(av) + 1;
    for (SSize_t i = 0; i < n; i++)
        if (SV *element = AvARRAY(av)[i]; element && SvMAGICAL(element)) return nil;
    AV *rows = newAV();
    if (n > 0) av_extend(rows, n - 1);
    for (SSize_t i = 0; i < n; i++) {
        SV *element = AvARRAY(av)[i];
        AvARRAY(rows)[i] = element ? newSVsv_nomg(element) : newSV(0);
    }
    AvFILLp(rows) = n - 1;
    id kept;
    try {
        kept = ort::send<id>(reinterpret_cast<id>(rowsClass), ORT_SEL("wrapSV:"), static_cast<void *>(rows));
    } catch (...) {
        SvREFCNT_dec(reinterpret_cast<SV *>(rows));
        throw;
    }
    SvREFCNT_dec(reinterpret_cast<SV *>(rows));
    return kept;
}

RowsCapture::RowsCapture() : level_(perlCallsOpen()), previous_(capturing) { capturing = this; }

RowsCapture::~RowsCapture() {
    capturing = previous_;
    ns::release(rows_);
}

void RowsCapture::offer(pTHX_ SV *value, int level) {
    RowsCapture *capture = capturing;
    if (!capture || capture->level_ != level || capture->taken_) return;
    capture->taken_ = true;
    capture->rows_ = ns::retain(keptRowsOf(aTHX_ value));
}

id RowsCapture::rows() const { return rows_ ? ns::autorelease(ns::retain(rows_)) : nil; }

}  // namespace vantle
