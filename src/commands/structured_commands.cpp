#include "commands/bodies.h"

namespace ts::commands {

AsyncResult extract_structured_for_knowledge(CommandContext&, std::string, std::string) {
  co_return not_available("extract_structured_for_knowledge");
}
AsyncResult render_knowledge_pdf_page(CommandContext&, std::string, std::string, std::string,
                                     std::uint32_t) {
  co_return not_available("render_knowledge_pdf_page");
}
AsyncResult recover_registered_structured_for_knowledge(CommandContext&, std::string, std::string,
                                                       std::vector<std::string>,
                                                       std::vector<std::string>) {
  co_return not_available("recover_registered_structured_for_knowledge");
}

}  // namespace ts::commands
