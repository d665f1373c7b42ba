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

Error::Error(std::string text, std::int64_t os_code)
    : detail_(std::make_shared<TextError>(std::move(text))), os_code_(os_code) {}

Error::Error(std::shared_ptr<const ErrorDetail> detail, std::int64_t os_code)
    : detail_(std::move(detail)), os_code_(os_code) {}

std::string Error::Text() const { return detail_ ? detail_->Text() : std::string(); }

}  // namespace hv
