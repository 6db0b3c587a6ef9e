// One request's head and body, read with the HTTP/1.x grammar of Beast's parser but kept in a field
// store of our own: a field line may be as long as the whole head allows (Beast's own store refuses
// names or values of 64 KiB and more by throwing). The head limit is the caller's to set.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow::http {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  using Field = std::pair<std::string_view, std::string_view>;

  RequestParser() = default;
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // The parts of the head; valid once is_header_done() is true, for the parser's lifetime.
  std::string_view method() const { return view(method_); }
  std::string_view target() const { return view(target_); }
  int version() const { return version_; }
  const std::vector<Field>& fields() const { return fields_; }

  // Where the next body bytes are to be copied. Parsing body bytes stops (error need_buffer) once
  // the room is used up; bodyRoom() says how much is left.
  void setBodyBuffer(char* data, std::size_t size) {
    bodyData_ = data;
    bodyRoom_ = size;
  }
  std::size_t bodyRoom() const { return bodyRoom_; }

 private:
  struct Span {
    std::size_t offset = 0;
    std::size_t size = 0;
  };

  std::string_view view(Span span) const { return std::string_view(text_).substr(span.offset, span.size); }
  Span keep(std::string_view part);
  std::size_t takeBody(boost::beast::string_view body, boost::beast::error_code& ec);

  void on_request_impl(boost::beast::http::verb, boost::beast::string_view method, boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                     boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) override { ec = {}; }
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override {
    return takeBody(body, ec);
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code& ec) override { ec = {}; }
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code& ec) override {
    return takeBody(body, ec);
  }
  void on_finish_impl(boost::beast::error_code& ec) override { ec = {}; }

  // Every text of the head, one after another: the parser's own input buffer is gone by the time
  // the head is complete, and one string costs one allocation where a string per field costs many.
  std::string text_;
  Span method_;
  Span target_;
  int version_ = 11;
  std::vector<std::pair<Span, Span>> fieldSpans_;
  std::vector<Field> fields_;
  char* bodyData_ = nullptr;
  std::size_t bodyRoom_ = 0;
};

}  // namespace kestrow::http
