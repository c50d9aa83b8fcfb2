// The JavaScript snapshot handle: an object that holds one analysed
// snapshot and answers the queries on it, until close() or collection.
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

  // The open snapshot that `value` is a handle of, or null with an exception
  // pending; `role` names the argument in the messages ("the older snapshot").
  static api::AnalysedSnapshot* snapshotOf(AddonInstance& instance, v8::Local<v8::Value> value, const char* role);

  // Releases the model now; the handle answers no more queries.
  void close();
  // Closes and forgets the instance, which is going away.
  void detach();

 private:
  explicit SnapshotHandle(AddonInstance& instance);
  ~SnapshotHandle() override;

  static NAN_METHOD(New);
  static NAN_METHOD(Classes);
  static NAN_METHOD(DetachedClasses);
  static NAN_METHOD(Diff);
  static NAN_METHOD(Relation);
  static NAN_METHOD(AllocationSites);
  static NAN_METHOD(HasPageOwnedNodes);
  static NAN_METHOD(HasDetachedness);
  static NAN_METHOD(Close);
  // The queries about objects (src/queries/).
  static NAN_METHOD(Objects);
  static NAN_METHOD(Retainers);
  static NAN_METHOD(Paths);
  static NAN_METHOD(Dominators);
  static NAN_METHOD(Statistics);
  static NAN_METHOD(GrownObjects);

  // The open handle a method was called on, or the Error's message.
  static api::Result<SnapshotHandle*> openReceiver(const Nan::FunctionCallbackInfo<v8::Value>& info);
  // Answers a query about the object whose id is the first argument.
  template <typename Query>
  static void answerAboutObject(const Nan::FunctionCallbackInfo<v8::Value>& info, Query query);
  // The open snapshot that `value` is a handle of, or null with an exception pending.
  static api::AnalysedSnapshot* olderSnapshot(AddonInstance& instance, v8::Local<v8::Value> value);

  AddonInstance* instance_;  // null once detached
  std::unique_ptr<api::AnalysedSnapshot> snapshot_;
  // What the collector was told the handle holds besides itself.
  int64_t externalBytes_ = 0;
};

}  // namespace host
}  // namespace ovrelin

#endif  // OVRELIN_HOST_SNAPSHOT_HANDLE_H_
