// The start-up applications tree of both settings dialogs: fills the tree selector control
// (reached through its default dispatch interface and the forms' Nodes and Node) with the
// platform's modules, offline families and integrated applications, ticks the stored start-up
// applications, and writes the ticked nodes back as the model's three start-up lists.
//
// While it builds the tree it keeps, for each application node's key, the entry that node
// stands for, and saves from that map: keys are never split again (a negative module
// identifier keeps its entry), and a module or application the tree shows is saved with the
// values it was shown with.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/atlbase.h"
#include "platform/forms/treeview.h"
#include "platform/hullplan/hullplan.h"

class CStartupAppsTree {
 public:
  // `instrument`: the instrument dialog's rules (ticks through SelectedList, logs around the
  // save), else the PC dialog's. `translate` translates the group captions. `formName` names
  // the dialog in logged failures.
  CStartupAppsTree(bool instrument, std::function<std::u16string(const std::u16string&)> translate,
                   std::u16string formName);

  // The control (tvsStartupApps); the tree holds a reference.
  void SetControl(IDispatch* control) { m_control = control; }
  // Where the tree notes that it has told of modules sharing an identifier: set once told, it
  // keeps the next trees quiet (one note for the whole session). Must outlive the tree.
  void SetSharedIdentifierNote(bool* told) { m_sharedIdTold = told; }
  IDispatch* Control() const { return m_control; }

  // Fills and ticks the tree. The instrument's rules pass a failure to the caller; the PC's
  // log each failing zone and go on.
  void Build(Hullplan::IModuleCollection* modules, Hullplan::IOfflineAppFamilyCollection* families,
             Hullplan::IIntegratedAppCollection* integrated, Hullplan::IModel& model);

  // Writes the ticked nodes as the three start-up lists. Every entry is computed before the
  // stored lists are cleared, so a failure while computing leaves them as they were (it is
  // logged, and the save ends). A failing clear, add or save is logged and the save goes on.
  void Save(Hullplan::IModel& model, Hullplan::IPlatformClasses& classes);

  // Whether a node with this image key is an application (its click enables Apply).
  static bool IsChoiceImage(const std::u16string& imageKey);

 private:
  struct Target {
    enum Kind { Online, Offline, Integrated } kind = Online;
    LONG moduleId = 0;
    std::u16string location;
    std::u16string identity;
    std::u16string appName;
    std::u16string familyName;
  };

  CComPtr<Nodes> TreeNodes();
  CComPtr<Node> Add(Nodes* nodes, const std::u16string& parent, const std::u16string& key,
                    const std::u16string& text, const std::u16string& image);
  void Expand(Nodes* nodes, const std::u16string& key);
  void Tick(Nodes* nodes, const std::u16string& key, bool option, bool ticked);
  // Adds one node per application below `parentKey` ("<parentKey>-<j>"), telling `added` each
  // key and name.
  void AddApps(Nodes* nodes, const std::u16string& parentKey, Hullplan::IApplicationCollection* apps,
               const char16_t* image,
               const std::function<void(const std::u16string&, const std::u16string&)>& added);
  void AddModules(Nodes* nodes, Hullplan::IModuleCollection& modules);
  void AddFamilies(Nodes* nodes, Hullplan::IOfflineAppFamilyCollection& families);
  void AddIntegrated(Nodes* nodes, Hullplan::IIntegratedAppCollection& integrated);
  void BuildInstrument(Hullplan::IModuleCollection* modules,
                       Hullplan::IOfflineAppFamilyCollection* families,
                       Hullplan::IIntegratedAppCollection* integrated, Hullplan::IModel& model);
  void BuildPC(Hullplan::IModuleCollection* modules, Hullplan::IOfflineAppFamilyCollection* families,
               Hullplan::IIntegratedAppCollection* integrated, Hullplan::IModel& model);
  void PutSelectedList(const std::u16string& list);
  void LogSaveFailure();
  void Info(const std::u16string& text);

  bool m_instrument;
  std::function<std::u16string(const std::u16string&)> m_translate;
  std::u16string m_formName;
  CComPtr<IDispatch> m_control;
  std::map<std::u16string, Target> m_targets;
  // The keys of each module's option nodes, by module key.
  std::map<std::u16string, std::vector<std::u16string>> m_moduleApps;
  // The keys of the offline applications by (family name, application name), in the order of
  // the nodes; the first integrated application of each name.
  std::map<std::pair<std::u16string, std::u16string>, std::vector<std::u16string>> m_offlineIndex;
  std::map<std::u16string, std::u16string> m_integratedFirst;
  bool* m_sharedIdTold = nullptr;  // none: told at every build
};

// Throws the failure `hr` with the thread's error object (as the forms runtime's Err holds it).
void CheckHr(HRESULT hr);
