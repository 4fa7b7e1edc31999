#pragma once
// TStrings and TStringList: an ordered list of texts with the toolkit's whole-text form
// (every line followed by a line break) and update brackets that fold a series of changes
// into one change notification.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TStrings;
using TStringsNotifyEvent = std::function<void(TStrings* Sender)>;

class TStrings {
 public:
  virtual ~TStrings() = default;

  virtual int Count() const = 0;
  // Checked access: EListError "List index out of bounds (%d)".
  virtual const std::string& Strings(int AIndex) const = 0;
  virtual void SetStrings(int AIndex, const std::string& AValue) = 0;
  virtual void Insert(int AIndex, const std::string& AValue) = 0;
  virtual void Delete(int AIndex) = 0;
  virtual void Clear() = 0;

  int Add(const std::string& AValue);
  // Index of the first line equal to AValue ignoring case (Unicode-aware), or -1.
  int IndexOf(const std::string& AValue) const;
  // Every line followed by "\n".
  std::string Text() const;
  // Replaces the lines with those of AValue, split at "\n", "\r\n" or "\r".
  void SetText(std::string_view AValue);
  // Replaces the lines with a copy of ASource's, inside one update bracket.
  void Assign(const TStrings& ASource);

  // While at least one bracket is open, changes are not announced; closing the last one
  // announces them once.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

 protected:
  virtual void SetUpdateState(bool AUpdating) { (void)AUpdating; }

 private:
  int FUpdateCount = 0;
};

class TStringList : public TStrings {
 public:
  int Count() const override { return static_cast<int>(FItems.size()); }
  const std::string& Strings(int AIndex) const override;
  void SetStrings(int AIndex, const std::string& AValue) override;
  void Insert(int AIndex, const std::string& AValue) override;
  void Delete(int AIndex) override;
  void Clear() override;

  // Before and after each change, and once around an update bracket.
  TStringsNotifyEvent OnChanging;
  TStringsNotifyEvent OnChange;

 protected:
  void SetUpdateState(bool AUpdating) override;

 private:
  void Changing();
  void Changed();
  void CheckIndex(int AIndex, int ALimit) const;

  std::vector<std::string> FItems;
};
