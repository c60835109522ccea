Tree.prototype[Symbol.iterator] = function() {
    var _self = this;
    var _index = 0;
    var _length = this?.length ?? 0;
    return {
      next: function() {
        if( _index < _length )
          return { value: _self[_index++], done: false }
        else
          return { done: true }
       }
    }
}
Tree.prototype.push = function( r ) {
    if( r && (typeof r[Symbol.iterator] === "function") )
        for(let a of r) this.append(a);
    else
        this.append(r);
    return this.length;
}
Tree.prototype.filter = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( f(e, i, this) )
            r.push(e);
      }
      return r;
    }
}
Tree.prototype.find = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        var e = this[i];
        if(e)
          if( f(e, i, this) )
            return e;
      }
    }
}
Tree.prototype.findRecursive = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        var e = this[i];
        if( e && f(e, i, this) )
          return e;
        if(e && e.abTree && e.abTree.findRecursive) {
          let r = e.abTree.findRecursive(f);
          if(r)
            return r;
        }
        if(e && e.bTree && e.bTree.findRecursive) {
          e = e.bTree.findRecursive(f);
          if(e)
            return e;
        }
      }
    }
}
Tree.prototype.ids = function() {
    var r = [];
    for(let e of this)
      if(e)
        r.push(e.id);
    return r;
}
Tree.prototype.findIndex = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(var i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( f(e, i, this) )
            return i;
      }
    }
    return -1;
}
Tree.prototype.every = function( f/*function(currentValue, index, arr)*/ ) {
    var r = true;
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          r = r && f(e, i, this);
      }
    }
    return r;
}
Tree.prototype.some = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e && f(e, i, this))
          return true;
      }
    }
    return false;
}
Tree.prototype.forEach = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          f(e, i, this);
      }
    }
}
Tree.prototype.forEachRecursive = function( f/*function(el, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          f(e, i, this);
        if(e && e.abTree && e.abTree.forEachRecursive) 
          e.abTree.forEachRecursive(f);
        if(e && e.bTree && e.bTree.forEachRecursive) 
          e.bTree.forEachRecursive(f);
      }
    }
}
Tree.prototype.includes = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(let i = s; i < e; i++)
        if(this[i] == element)
          return true;
    }
    return false;
}
Tree.prototype.indexOf = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(var i = s; i < e; i++)
        if(this[i] == element)
          return i;
    }
    return -1;
}
Tree.prototype.lastIndexOf = function( element, start ) {
    if( this ) {
      var e = this.length - 1;
      if( start != undefined )
        e = start >= 0 ? start : (this.length - 1 + start);
      for(var i = e; i > -1; i--)
        if(this[i] == element)
          return i;
    }
    return -1;
}
Tree.prototype.reduce = function( f/*function(total, currentValue, currentIndex, arr)*/, initialValue ) {
    var r = initialValue;
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( i == 0 && r == undefined )
            r = f(r, e, i, this);
          else
            r = r + f(r, e, i, this);
      }
    }
    return r;
}
Tree.prototype.reduceRight = function( f/*(total, currentValue, currentIndex, arr)*/, initialValue ) {
    var r = initialValue;
    if( this ) {
      var l = this.length-1;
      for(let i = l; i > -1; i--) {
        let e = this[i];
        if(e)
          if( i == 0 && r == undefined )
            r = f(r, e, i, this);
          else
            r = r + f(r, e, i, this);
      }
    }
    return r;
}
Tree.prototype.shift = function() {
    if( this?.length > 0 ) {
      var e = this[0];
      e.detach();
      return e;
    }
}
Tree.prototype.pop = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 ) {
        var e = this[i];
        e.detach();
        return e;
      }
    }
}
Tree.prototype.first = function() {
    if( this?.length > 0 ) 
      return this[0];
    else
      return undefined;
}
Tree.prototype.last = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 )
        return this[i];
      else
        return undefined;
    }
}
Tree.prototype.concat = function( ...arrays ) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      for(let a of this)
        r.push(a); 
      for(let a of arrays)
        if(a instanceof Tree)
            for(let b of a) r.push(b);
        else
            r.push(a);
      return r;
    }
}
Tree.prototype.slice = function(start = 0, end) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      let s = start >= 0 ? start : (this.length - 1 + start);
      let e = this.length-1;
      if( end != undefined )
        e = end >= 0 ? end : (this.length - 1 + end);
      for(let i = s; i <= e; i++) {
        let e = this[i];
        if(e)
          r.push(e);
      }
      return r;
    }
}
Tree.prototype.splice = function(index, howmany, ...records) {
    if( this ) {
      let s = index >= 0 ? index : (this.length - 1 + index);
      let e = s + Math.min(howmany, this.length - 1 - s);
      for(let i = e-1; i >= s; i--)
        this[i].detach();
      if(records)
         for(let r of records) this.push(r);
      return this;
    }
}
