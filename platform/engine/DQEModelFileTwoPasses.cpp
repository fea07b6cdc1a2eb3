/*
 * Parses the same text twice: the first parse gives the shape the model is created from, the
 * second fills that model's tables.
 */
#include "platform/engine/DQEModelFileTwoPasses.h"

#include "platform/engine/DQEEngine.h"
#include "platform/engine/DQEModelFileDocument.h"
#include "platform/engine/DQEModelFileRecordReader.h"
#include "platform/engine/DQEModelFileSchemaReader.h"

namespace vorn::dqe::modelfile {

IPtr<IDQEModel> ReadInTwoPasses(const std::string& text, const std::string& sourceName) {
    SchemaReader schemaReader(sourceName);
    ModelSax schemaPass(sourceName, ModelSax::Build::Nothing,
                        [&](const RecordSlot& slot, const std::string& kind, json*) {
                            // Only the value's kind is kept, for ReadModel to report with its
                            // table, so this parse must finish before ReadModel runs.
                            schemaReader.NoteSlot(slot, kind);
                        });
    ParseJson(text, sourceName, schemaPass, schemaPass);
    const ModelSchema schema = schemaReader.ReadModel(schemaPass.root());
    IPtr<IDQEModel> model;
    EngineCall(sourceName, {}, [&] { model = CreateModel(schema); });

    RecordReader records(sourceName);
    // Must come before the second parse, whose callback loads records while parsing is still under
    // way.
    records.BindTables(model, schema);
    ModelSax recordPass(sourceName, ModelSax::Build::Everything,
                        [&](const RecordSlot& slot, const std::string&, json* value) {
                            records.LoadSlot(slot, *value);
                        });
    ParseJson(text, sourceName, recordPass, recordPass);
    // Waits for the whole parse, so a bad record late in the file is reported before a bad formula
    // in an earlier one.
    records.SetFormulas();
    return model;
}

}  // namespace vorn::dqe::modelfile
