/*
 * Passes a request body piece by piece to libmicrohttpd's post processor, whose callback gathers
 * the fields in order of arrival. The form is created by forRequest, fed each piece, and ended by
 * one call of finish, which destroys the processor and hands the fields over. A failure while
 * feeding sticks and makes finish answer false.
 */
#include "multipart.h"

#include <microhttpd.h>

#include "veltrane/http.h"

namespace veltrane {

namespace {

// Bytes the post processor buffers for a part's head (its field name among them).
constexpr std::size_t kPartHeadBuffer = 8192;

}  // namespace

bool isMultipartForm(const std::string *contentType) {
    if (!contentType) return false;
    std::string_view t(*contentType);
    // Cuts off parameters such as the boundary; without a semicolon, find answers npos and the
    // whole text stays.
    t = t.substr(0, t.find(';'));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    return equalsIgnoreCase(t, "multipart/form-data");
}

std::unique_ptr<MultipartForm> MultipartForm::forRequest(MHD_Connection *connection, const HttpRequest &request,
                                                         bool *malformed) {
    *malformed = false;
    if (!isMultipartForm(request.header("content-type"))) return nullptr;
    std::unique_ptr<MultipartForm> form(new MultipartForm);
    form->pp_ = MHD_create_post_processor(
        connection, kPartHeadBuffer,
        [](void *cls, MHD_ValueKind, const char *key, const char *, const char *, const char *, const char *data,
           uint64_t off, size_t size) -> MHD_Result {
            auto &fields = static_cast<MultipartForm *>(cls)->fields_;
            // An exception must not travel through the C library's frames. MHD_NO stops the
            // parsing instead, and feed then answers false.
            try {
                // A long value comes in pieces, each at its offset in the value.
                if (off == 0 || fields.empty() || fields.back().first != key)
                    fields.emplace_back(key ? key : "", std::string());
                if (size) fields.back().second.append(data, size);
            } catch (...) {
                return MHD_NO;
            }
            return MHD_YES;
        },
        form.get());
    if (!form->pp_) {
        *malformed = true;
        return nullptr;
    }
    return form;
}

MultipartForm::~MultipartForm() {
    if (pp_) MHD_destroy_post_processor(pp_);
}

bool MultipartForm::feed(const char *data, std::size_t size) {
    if (!failed_ && size && MHD_post_process(pp_, data, size) != MHD_YES) failed_ = true;
    return !failed_;
}

bool MultipartForm::finish(Fields &out) {
    // Destroying the processor also tells whether the body ended properly. The pointer is cleared
    // so that the destructor does not destroy it again.
    bool complete = MHD_destroy_post_processor(pp_) == MHD_YES;
    pp_ = nullptr;
    if (failed_ || !complete) return false;
    out = std::move(fields_);
    return true;
}

}  // namespace veltrane
