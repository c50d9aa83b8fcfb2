// The JavaScript snapshot handle: an object that holds one analysed
// snapshot and answers the queries on it (./handle_queries.cc), until
// close() or collection.
#ifndef OVRELIN_HOST_SNAPSHOT_HANDLE_H_
#define OVRELIN_HOST_SNAPSHOT_HANDLE_H_

#include <nan.h>

#include <memory>
#include <unordered_set>

#include "api/analysed_snapshot.h"
#include "host/js_values.h"

namespace ovrelin {
namespace host {

class SnapshotHandle;

// What one instance of the addon (the main thread's, or a Worker's) keeps:
// the handle class and the handles alive, released when that instance's
// environment goes away, whether or not the collector got to them.
struct AddonInstance {
  Nan::Persistent<v8::FunctionTemplate> handleTemplate;
  Nan::Persistent<v8::Function> handleConstructor;
  std::unordered_set<SnapshotHandle*> handles;
};

// The instance that a function of the addon was made for (its data).
inline AddonInstance& instanceOf(const Nan::FunctionCallbackInfo<v8::Value>& info) {
  return *static_cast<AddonInstance*>(externalValue(info.Data().As<v8::External>()));
}

class SnapshotHandle : public Nan::ObjectWrap {
 public:
  // Builds the class for `instance`, which its methods then find as their data.
  static void defineClass(AddonInstance& instance, v8::Local<v8::External> data);
  // A new handle owning `snapshot`, or an empty value with a JavaScript
  // exception pending.
  static v8::MaybeLocal<v8::Object> create(AddonInstance& instance, std::unique_ptr<api::AnalysedSnapshot> snapshot);

  // The snapshot of `handle`, an object the class made; null once closed.
  static api::AnalysedSnapshot* snapshotOf(v8::Local<v8::Object> handle);
  // The snapshot of the handle a method was called on, or null with the
  // Error of a closed snapshot pending.
  static api::AnalysedSnapshot* receiverSnapshot(const Nan::FunctionCallbackInfo<v8::Value>& info);

  // Releases the model now; the handle answers no more queries.
  void close();
  // Closes and forgets the instance, which is going away.
  void detach();

 private:
  explicit SnapshotHandle(AddonInstance& instance);
  ~SnapshotHandle() override;

  static NAN_METHOD(New);
  static NAN_METHOD(Close);

  AddonInstance* instance_;  // null once detached
  std::unique_ptr<api::AnalysedSnapshot> snapshot_;
  // What the collector was told the handle holds besides itself.
  int64_t externalBytes_ = 0;
};

}  // namespace host
}  // namespace ovrelin

#endif  // OVRELIN_HOST_SNAPSHOT_HANDLE_H_
