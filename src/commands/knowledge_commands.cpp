#include "commands/bodies.h"

namespace ts::commands {

AsyncResult bind_knowledge_source_folder(CommandContext&, std::string, std::string) {
  co_return not_available("bind_knowledge_source_folder");
}
AsyncResult import_docx_for_knowledge(CommandContext&, std::string, std::string) {
  co_return not_available("import_docx_for_knowledge");
}
AsyncResult verify_knowledge_original_sha(CommandContext&, std::string, std::string, std::string) {
  co_return not_available("verify_knowledge_original_sha");
}
AsyncResult list_registered_docx_for_knowledge(CommandContext&, std::string, std::string) {
  co_return not_available("list_registered_docx_for_knowledge");
}
AsyncResult recover_registered_docx_for_knowledge(CommandContext&, std::string, std::string) {
  co_return not_available("recover_registered_docx_for_knowledge");
}

}  // namespace ts::commands
