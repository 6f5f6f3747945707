// A multipart/form-data body (what a browser sends for a form with
// enctype="multipart/form-data") read as it arrives by the HTTP library's own post processor.
// Its fields come out in order, as name and value; a file field's value is the file's bytes.
// The body's size is bounded by the adaptor's body limit before any byte gets here.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct MHD_Connection;
struct MHD_PostProcessor;

namespace veltrane {

struct HttpRequest;

class MultipartForm {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    // A reader for the request's body, or null when the body is not multipart/form-data.
    // *malformed is set when it is, but the library cannot read it (no boundary).
    static std::unique_ptr<MultipartForm> forRequest(MHD_Connection *connection, const HttpRequest &request,
                                                     bool *malformed);
    ~MultipartForm();
    MultipartForm(const MultipartForm &) = delete;
    MultipartForm &operator=(const MultipartForm &) = delete;

    // False once the body turned out malformed.
    bool feed(const char *data, std::size_t size);
    // After the last byte: the fields, or false when the body was malformed or cut short.
    bool finish(Fields &out);

private:
    MultipartForm() = default;
    MHD_PostProcessor *pp_ = nullptr;
    Fields fields_;
    bool failed_ = false;
};

// Whether a Content-Type header names multipart/form-data.
bool isMultipartForm(const std::string *contentType);

}  // namespace veltrane
