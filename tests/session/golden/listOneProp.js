{PROP}.prototype[Symbol.iterator] = function() {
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
{PROP}.prototype.push = function( r ) {
    if( r && (typeof r[Symbol.iterator] === "function") )
        for(let a of r) this.append(a);
    else
        this.append(r);
    return this.length;
}
{PROP}.prototype.filter = function( f/*function(currentValue, index, arr)*/ ) {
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
{PROP}.prototype.map = function( f/*function(element)*/ ) {
    var r = [];
    for(let e of this)
      if(e)
        r.push(f(e));
    return r;
}
{PROP}.prototype.find = function( f/*function(currentValue, index, arr)*/ ) {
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
{PROP}.prototype.findRecursive = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        var e = this[i];
        if( e && f(e, i, this) )
          return e;
        if(e && e.c{PROP} && e.c{PROP}.findRecursive) {
          e = e.c{PROP}.findRecursive(f);
          if(e)
            return e;
        }
      }
    }
}
{PROP}.prototype.ids = function() {
    var r = [];
    for(let e of this)
      if(e)
        r.push(e.id);
    return r;
}
{PROP}.prototype.findIndex = function( f/*function(currentValue, index, arr)*/ ) {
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
{PROP}.prototype.every = function( f/*function(currentValue, index, arr)*/ ) {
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
{PROP}.prototype.some = function( f/*function(currentValue, index, arr)*/ ) {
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
{PROP}.prototype.forEach = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          f(e, i, this);
      }
    }
}
{PROP}.prototype.forEachRecursive = function( f/*function(el, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          f(e, i, this);
        if(e && e.c{PROP} && e.c{PROP}.forEachRecursive) 
          e.c{PROP}.forEachRecursive(f);
      }
    }
}
{PROP}.prototype.includes = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(let i = s; i < e; i++)
        if(this[i] == element)
          return true;
    }
    return false;
}
{PROP}.prototype.indexOf = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(var i = s; i < e; i++)
        if(this[i] == element)
          return i;
    }
    return -1;
}
{PROP}.prototype.lastIndexOf = function( element, start ) {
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
{PROP}.prototype.reduce = function( f/*function(total, currentValue, currentIndex, arr)*/, initialValue ) {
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
{PROP}.prototype.reduceRight = function( f/*(total, currentValue, currentIndex, arr)*/, initialValue ) {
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
{PROP}.prototype.shift = function() {
    if( this?.length > 0 ) {
      var e = this[0];
      e.detach();
      return e;
    }
}
{PROP}.prototype.pop = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 ) {
        var e = this[i];
        e.detach();
        return e;
      }
    }
}
{PROP}.prototype.first = function() {
    if( this?.length > 0 ) 
      return this[0];
    else
      return undefined;
}
{PROP}.prototype.last = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 )
        return this[i];
      else
        return undefined;
    }
}
{PROP}.prototype.concat = function( ...arrays ) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      for(let a of this)
        r.push(a); 
      for(let a of arrays)
        if(a instanceof {PROP})
            for(let b of a) r.push(b);
        else
            r.push(a);
      return r;
    }
}
{PROP}.prototype.slice = function(start = 0, end) {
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
