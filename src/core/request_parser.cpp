#include "core/request_parser.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <cstring>

namespace kestrow::http {

RequestParser::Span RequestParser::keep(std::string_view part) {
  Span span{text_.size(), part.size()};
  text_.append(part);
  return span;
}

void RequestParser::on_request_impl(boost::beast::http::verb, boost::beast::string_view method, boost::beast::string_view target,
                                    int version, boost::beast::error_code& ec) {
  method_ = keep(method);
  target_ = keep(target);
  version_ = version;
  ec = {};
}

void RequestParser::on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                                  boost::beast::error_code& ec) {
  ec = {};
  // Fields after the body are trailers, which the agent does not use; keeping them would also move
  // the head's text that fields() points into.
  if (is_header_done()) return;
  Span nameSpan = keep(name);
  fieldSpans_.emplace_back(nameSpan, keep(value));
  ec = {};
}

void RequestParser::on_header_impl(boost::beast::error_code& ec) {
  // text_ no longer grows, so views into it stay valid from here on.
  fields_.reserve(fieldSpans_.size());
  for (const auto& [name, value] : fieldSpans_) fields_.emplace_back(view(name), view(value));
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
