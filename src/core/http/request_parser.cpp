#include "core/http/request_parser.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <cstring>

#include "build_config.h"

namespace kestrow::http {

void HeadStore::release() {
  if (text.capacity() > config::keptHeadTextBytes) std::string().swap(text);
  if (fieldSpans.capacity() > config::keptHeadFields) decltype(fieldSpans)().swap(fieldSpans);
  if (fields.capacity() > config::keptHeadFields) decltype(fields)().swap(fields);
}

RequestParser::RequestParser(HeadStore& store) : store_(&store) {
  store.text.clear();
  store.fieldSpans.clear();
  store.fields.clear();
}

RequestParser::Span RequestParser::keep(std::string_view part) {
  Span span{store_->text.size(), part.size()};
  store_->text.append(part);
  return span;
}

void RequestParser::on_request_impl(boost::beast::http::verb, boost::beast::string_view method, boost::beast::string_view target,
                                    int version, boost::beast::error_code& ec) {
  method_ = keep(method);
  target_ = keep(target);
  version_ = version;
  ec = {};
}

void RequestParser::on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                                  boost::beast::string_view value, boost::beast::error_code& ec) {
  ec = {};
  // Fields after the body are trailers, which the agent does not use; keeping them would also move
  // the head's text that fields() points into.
  if (is_header_done()) return;
  Span nameSpan = keep(nameText);
  Span valueSpan = keep(value);
  store_->fieldSpans.emplace_back(nameSpan, valueSpan);
  noteField(facts_, name, value, firstLength_ ? view(*firstLength_) : std::string_view());
  if (name == boost::beast::http::field::content_length && !firstLength_) firstLength_ = valueSpan;
  if (name == boost::beast::http::field::host && !host_) host_ = valueSpan;
}

void RequestParser::on_header_impl(boost::beast::error_code& ec) {
  // The text no longer grows, so views into it stay valid from here on.
  for (const auto& [name, value] : store_->fieldSpans) store_->fields.emplace_back(view(name), view(value));
  ec = {};
}

std::size_t RequestParser::takeBody(boost::beast::string_view body, boost::beast::error_code& ec) {
  std::size_t taken = std::min(body.size(), bodyRoom_);
  if (taken > 0) {
    std::memcpy(bodyData_, body.data(), taken);
    bodyData_ += taken;
    bodyRoom_ -= taken;
  }
  if (taken < body.size()) {
    ec = boost::beast::http::error::need_buffer;
  } else {
    ec = {};
  }
  return taken;
}

}  // namespace kestrow::http
