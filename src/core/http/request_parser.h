// One request's head and body, read with the HTTP/1.x grammar of Beast's parser but kept in a field
// store of our own: a field line may be as long as the whole head allows (Beast's own store refuses
// names or values of 64 KiB and more by throwing). The store belongs to the connection and is
// reused from request to request, so that a connection reads a usual head without allocating.
// While the fields arrive, what they say of the framing is noted (request_head.h). The head limit
// is the caller's to set.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/request_head.h"

namespace kestrow::http {

using Field = std::pair<std::string_view, std::string_view>;

// The texts of one request's head. Cleared by each parser that uses it; its room stays for the next
// request, up to what release() keeps.
struct HeadStore {
  struct Span {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  // Every text of the head, one after another: the parser's own input buffer is gone by the time
  // the head is complete, and one string costs one allocation where a string per field costs many.
  std::string text;
  std::vector<std::pair<Span, Span>> fieldSpans;
  std::vector<Field> fields;

  // Gives back room that only an unusually large head needed.
  void release();
};

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(HeadStore& store);
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // The parts of the head; valid once is_header_done() is true, until the store is used again.
  std::string_view method() const { return view(method_); }
  std::string_view target() const { return view(target_); }
  int version() const { return version_; }
  std::span<const Field> fields() const { return store_->fields; }
  const HeadFacts& facts() const { return facts_; }
  // The value of the Host field, when the head has one (the first, when it has several).
  std::optional<std::string_view> host() const {
    return host_ ? std::optional<std::string_view>(view(*host_)) : std::nullopt;
  }

  // Where the next body bytes are to be copied. Parsing body bytes stops (error need_buffer) once
  // the room is used up; bodyRoom() says how much is left.
  void setBodyBuffer(char* data, std::size_t size) {
    bodyData_ = data;
    bodyRoom_ = size;
  }
  std::size_t bodyRoom() const { return bodyRoom_; }

 private:
  using Span = HeadStore::Span;

  std::string_view view(Span span) const { return std::string_view(store_->text).substr(span.offset, span.size); }
  Span keep(std::string_view part);
  std::size_t takeBody(boost::beast::string_view body, boost::beast::error_code& ec);

  void on_request_impl(boost::beast::http::verb, boost::beast::string_view method, boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText, boost::beast::string_view value,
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

  HeadStore* store_;
  Span method_;
  Span target_;
  int version_ = 11;
  HeadFacts facts_;
  std::optional<Span> host_;
  std::optional<Span> firstLength_;
  char* bodyData_ = nullptr;
  std::size_t bodyRoom_ = 0;
};

}  // namespace kestrow::http
