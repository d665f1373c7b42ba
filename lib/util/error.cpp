/*
 * Gives Error its constructors and text, with a plain message held in a TextError behind a shared
 * pointer.
 */
#include "lib/util/error.h"

namespace hv {
namespace {
class TextError final : public ErrorDetail {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};
}  // namespace

// Even an empty text makes a failure, since ok() tests only the pointer.
Error::Error(std::string text, OsCode code) : detail_(std::make_shared<TextError>(std::move(text))), code_(code) {}

Error::Error(std::shared_ptr<const ErrorDetail> detail, OsCode code) : detail_(std::move(detail)), code_(code) {}

std::string Error::Text() const { return detail_ ? detail_->Text() : std::string(); }

}  // namespace hv
